// The manifest's access-control authority: the permission catalog (every permission that
// exists) and the resolved command table (what the pages are granted), fixed at build time.
// They govern only the framework's and the plugins' "plugin:" commands; the program's own
// commands never reach them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "webshell/builder.h"

namespace app {

struct Permission {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<nlohmann::json>> scope_allow;  // none in all but "allow-default-urls"
};

// A named set of permissions. Members are names within the area or, for the area "core",
// other areas' default sets ("core:path:default").
struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // in order
};

struct AreaRecord {
  PermissionSet default_set;
  std::map<std::string, Permission> permissions;  // by identifier
};

// Area name ("core", "core:window", "opener", ...) to its record.
using PermissionCatalog = std::map<std::string, AreaRecord>;

struct Grant {
  bool local = true;                    // the page is served from the app's own assets
  std::vector<std::string> windows;     // glob patterns of window labels
  std::vector<std::string> webviews;    // glob patterns of web-view labels
};

struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct ResolvedCommandTable {
  std::map<std::string, std::vector<Grant>> allowed;  // command key to its grants
  std::map<std::string, std::vector<Grant>> denied;
  std::map<std::string, Scope> command_scopes;
  std::map<std::string, Scope> global_scopes;  // area name to its scope
};

// "plugin:" + area without a leading "core:" + "|" + command.
std::string command_key(std::string_view area, std::string_view command);

// The built-in catalog: for each command c of an area, "allow-c" and "deny-c" (each "_" of c
// written "-"); plus the opener's "allow-default-urls". Built once.
const PermissionCatalog& permission_catalog();

// Resolves permission references ("area:identifier", "area:default") against `catalog` into
// a table granting each command of them once to local pages in every window ("*"). A
// reference that names no permission or set is an error.
base::Result<ResolvedCommandTable> resolve_command_table(
    const PermissionCatalog& catalog, const std::vector<std::string>& granted);

// What the program grants: the core default sets, six window permissions, the notification
// and opener default sets.
const std::vector<std::string>& granted_permissions();

// The program's resolved table (from the two above). Built once.
const ResolvedCommandTable& resolved_command_table();

// Allowed when a grant of `key` applies to the caller and no denial does; otherwise the
// framework's rejection text.
base::Result<void> check_access(const ResolvedCommandTable& table, std::string_view key,
                                const webshell::CallOrigin& origin);

// The access check handed to the framework: check_access over resolved_command_table().
webshell::AccessCheck make_access_check();

// The URL patterns of the opener's global scope, in order.
std::vector<std::string> opener_url_patterns(const ResolvedCommandTable& table);

}  // namespace app
