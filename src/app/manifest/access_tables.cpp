/*
 * Decides which "plugin:" commands a page may call. The area lists are expanded into a catalog of
 * permissions, the granted references are resolved against that catalog into a table indexed by
 * command key, and each call is then checked against the table by key and origin. Catalog, grant
 * list and resolved table are function-local statics: each is built at its first use, once even
 * with several threads, and read-only afterwards. Names must agree across the lists, because one
 * reference that does not resolve fails the whole resolution.
 */
#include "app/manifest/access_tables.h"

#include <algorithm>
#include <utility>

#include "webshell/plugins/glob.h"

namespace app {

namespace {

// The views point at string literals, so they stay valid after the vector returned by
// area_sources() is gone. Commands are written with "_" as they are called, while default-set
// members are written as permission identifiers with "-".
struct AreaSource {
  std::string_view name;
  std::vector<std::string_view> commands;
  std::vector<std::string_view> default_set;  // member permissions, in order
};

// The framework's own version query (beside "version", the app's version).
constexpr std::string_view kFrameworkVersion = "webshell_version";

// Every area with its commands and its default set. The catalog's permissions are generated
// from the command lists, so the lists are the single source of what exists.
std::vector<AreaSource> area_sources() {
  // Nothing here checks a default set against its command list. A member without a matching
  // command shows up as "unknown permission" when Resolver::add reaches it. "core" has no commands
  // of its own; its set just leads to the sets of other areas.
  return {
      {"core",
       {},
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
        "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
        "core:tray:default"}},
      {"core:app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon",
        "fetch_data_store_identifiers", "identifier", "name", "register_listener",
        "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
        "supports_multiple_windows", kFrameworkVersion, "version"},
       {"allow-version", "allow-name", "allow-webshell-version", "allow-identifier",
        "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
        "allow-supports-multiple-windows"}},
      {"core:event",
       {"emit", "emit_to", "listen", "unlisten"},
       {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image",
       {"from_bytes", "from_path", "new", "rgba", "size"},
       {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
        "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
        "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
        "set_checked", "set_enabled", "set_icon", "set_text", "text"},
       {"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove",
        "allow-remove-at", "allow-items", "allow-get", "allow-popup", "allow-create-default",
        "allow-set-as-app-menu", "allow-set-as-window-menu", "allow-text", "allow-set-text",
        "allow-is-enabled", "allow-set-enabled", "allow-set-accelerator",
        "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
        "allow-is-checked", "allow-set-checked", "allow-set-icon"}},
      {"core:path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"},
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
        "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}},
      {"core:resources", {"close"}, {"allow-close"}},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
        "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
        "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
        "allow-set-icon-as-template", "allow-set-icon-with-as-template",
        "allow-set-show-menu-on-left-click"}},
      {"core:webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
        "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
        "set_webview_background_color", "set_webview_focus", "set_webview_position",
        "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide",
        "webview_position", "webview_show", "webview_size"},
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
        "allow-internal-toggle-devtools"}},
      {"core:window",
       {"activity_name", "available_monitors", "center", "close", "create", "current_monitor",
        "cursor_position", "destroy", "get_all_windows", "hide", "inner_position", "inner_size",
        "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
        "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "minimize",
        "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
        "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom",
        "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label",
        "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon",
        "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects",
        "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon",
        "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
        "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar",
        "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size",
        "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
        "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging",
        "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize",
        "unminimize"},
       {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position",
        "allow-outer-position", "allow-inner-size", "allow-outer-size", "allow-is-fullscreen",
        "allow-is-minimized", "allow-is-maximized", "allow-is-focused", "allow-is-decorated",
        "allow-is-resizable", "allow-is-maximizable", "allow-is-minimizable",
        "allow-is-closable", "allow-is-visible", "allow-is-enabled", "allow-title",
        "allow-current-monitor", "allow-primary-monitor", "allow-monitor-from-point",
        "allow-available-monitors", "allow-cursor-position", "allow-theme",
        "allow-is-always-on-top", "allow-activity-name", "allow-scene-identifier",
        "allow-internal-toggle-maximize"}},
      {"deep-link", {"get_current", "is_registered", "register", "unregister"},
       {"allow-get-current"}},
      {"log", {"log"}, {"allow-log"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
        "register_action_types", "register_listener", "remove_active", "request_permission",
        "show"},
       {"allow-is-permission-granted", "allow-request-permission", "allow-notify",
        "allow-register-action-types", "allow-register-listener", "allow-cancel",
        "allow-get-pending", "allow-remove-active", "allow-get-active", "allow-check-permissions",
        "allow-show", "allow-batch", "allow-list-channels", "allow-delete-channel",
        "allow-create-channel", "allow-permission-state"}},
      {"opener", {"open_path", "open_url", "reveal_item_in_dir"},
       {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
      {"updater", {"check", "download", "download_and_install", "install"},
       {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
  };
}

// Used for permission identifiers alone, so "get_by_id" yields "allow-get-by-id". Command keys
// keep the underscores.
std::string dashed(std::string_view command) {
  std::string text(command);
  std::replace(text.begin(), text.end(), '_', '-');
  return text;
}

// Each entry is an object with the single member "url", the shape that opener_url_patterns reads
// back.
std::vector<nlohmann::json> default_url_scope() {
  return {{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}},
          {{"url", "https://*"}}};
}

// Turns each command into a pair of permissions. In "core:window", "set_size" gives
// "allow-set-size", which allows it, and "deny-set-size", which denies it. Default sets are copied
// in order and not resolved here.
PermissionCatalog build_catalog() {
  PermissionCatalog catalog;
  for (const auto& source : area_sources()) {
    AreaRecord record;
    record.default_set.identifier = "default";
    record.default_set.permissions.assign(source.default_set.begin(), source.default_set.end());
    for (auto command : source.commands) {
      const std::string allow = "allow-" + dashed(command);
      const std::string deny = "deny-" + dashed(command);
      // The identifier has dashes but the command inside keeps its underscores, since command_key
      // builds the lookup key from it.
      record.permissions[allow] = Permission{allow, {std::string(command)}, {}, std::nullopt};
      record.permissions[deny] = Permission{deny, {}, {std::string(command)}, std::nullopt};
    }
    // This permission carries a scope and no command, so the command loop cannot produce it. The
    // opener's default set names it; without this entry "opener:default" would not resolve.
    if (source.name == "opener") {
      record.permissions["allow-default-urls"] =
          Permission{"allow-default-urls", {}, {}, default_url_scope()};
    }
    // The map keeps the first record of a name, so an area listed twice would lose its second
    // entry. Each area therefore has to appear once in area_sources().
    catalog.emplace(std::string(source.name), std::move(record));
  }
  return catalog;
}

// Working state of one resolution. The results of all references gather in `table`, and the
// catalog is held by reference, so it must outlive the resolver. After an error the state is to be
// dropped: the table may be partly filled and `depth` is not wound back.
struct Resolver {
  const PermissionCatalog& catalog;
  ResolvedCommandTable table;
  // Number of default sets being expanded at the moment: 1 inside "core:default", 2 inside
  // "core:window:default" reached from it.
  int depth = 0;

  // Entry point for a full reference. It and add() call each other when a set names the set of
  // another area.
  base::Result<void> add_reference(std::string_view reference) {
    // "area:identifier"; the area itself may contain ":" ("core:window:allow-set-size").
    const auto colon = reference.rfind(':');
    if (colon == std::string_view::npos) return base::err("no area in " + std::string(reference));
    // Cutting at the last colon turns "core:window:allow-set-size" into "core:window" and
    // "allow-set-size", and "core:default" into "core" and "default". A cut at the first colon
    // would look for an area "core" in both cases.
    return add(reference.substr(0, colon), reference.substr(colon + 1));
  }

  // Handles both kinds of name: "default" expands the area's set member by member, and other names
  // must be permissions of the area. A permission adds its allowed commands, denied commands and
  // scope to the table.
  base::Result<void> add(std::string_view area_name, std::string_view identifier) {
    const auto area = catalog.find(std::string(area_name));
    if (area == catalog.end()) return base::err("unknown area " + std::string(area_name));
    if (identifier == area->second.default_set.identifier) {
      // Ends the recursion if a set leads back to itself. Eight nested sets pass and the ninth is
      // refused; the built-in sets need two.
      if (++depth > 8) return base::err("permission sets nest too deeply");
      for (const auto& member : area->second.default_set.permissions) {
        // Members naming another area's set carry their area; the others are local names.
        auto added = member.find(':') == std::string::npos ? add(area_name, member)
                                                          : add_reference(member);
        // The first failing member ends the whole resolution, and its message names the area and
        // identifier that failed.
        if (!added) return added;
      }
      // Sets that stand side by side must not add up: "core:default" expands nine of them in a
      // row, each at depth 2.
      --depth;
      return {};
    }
    const auto found = area->second.permissions.find(std::string(identifier));
    if (found == area->second.permissions.end()) {
      return base::err("unknown permission " + std::string(area_name) + ":" +
                       std::string(identifier));
    }
    const Permission& permission = found->second;
    // One grant fits all commands: local pages, any window label. The web-view list can stay empty
    // because grant_applies accepts a match in either list.
    const Grant grant{true, {"*"}, {}};
    for (const auto& command : permission.allowed_commands) {
      // Indexing creates an empty list at the first mention of a command. A command reached again,
      // through a set and by its own permission, keeps its single grant; a second would be
      // identical.
      auto& grants = table.allowed[command_key(area_name, command)];
      if (grants.empty()) grants.push_back(grant);
    }
    // Denials are recorded in the same way under the same keys. The built-in grants name no
    // "deny-" permission, so this part of their table stays empty.
    for (const auto& command : permission.denied_commands) {
      auto& grants = table.denied[command_key(area_name, command)];
      if (grants.empty()) grants.push_back(grant);
    }
    // A scope belongs to the area, not to a command, and its key is the full area name, without
    // the shortening done by command_key. Entries are appended in the order in which the
    // permissions are reached.
    if (permission.scope_allow) {
      auto& scope = table.global_scopes[std::string(area_name)];
      scope.allow.insert(scope.allow.end(), permission.scope_allow->begin(),
                         permission.scope_allow->end());
    }
    return {};
  }
};

// A grant applies when the caller's locality equals the grant's and its window label matches at
// least one pattern.
bool grant_applies(const Grant& grant, const webshell::CallOrigin& origin) {
  // This is an equality, not a minimum: a grant for local pages does not serve a remote page, nor
  // the reverse. Resolver makes grants for local pages only.
  if (grant.local != origin.local) return false;
  // Each window holds one web view, labelled as its window.
  const auto matches = [&](const std::vector<std::string>& patterns) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
      return webshell::glob_match(pattern, origin.window_label);
    });
  };
  // An empty pattern list matches nothing, so a grant with both lists empty applies to no caller.
  return matches(grant.windows) || matches(grant.webviews);
}

// A key without an entry yields false. For the allowed map this means that a command nobody
// granted is refused, and for the denied map that nothing forbids it.
bool any_applies(const std::map<std::string, std::vector<Grant>>& map, std::string_view key,
                 const webshell::CallOrigin& origin) {
  const auto found = map.find(std::string(key));
  if (found == map.end()) return false;
  return std::any_of(found->second.begin(), found->second.end(),
                     [&](const Grant& grant) { return grant_applies(grant, origin); });
}

}  // namespace

// Builds the key under which grants are stored and looked up: "core:window" with "set_size" gives
// "plugin:window|set_size", and "opener" with "open_url" gives "plugin:opener|open_url". The plain
// area "core" has no colon after it and is left as it is.
std::string command_key(std::string_view area, std::string_view command) {
  constexpr std::string_view kCore = "core:";
  if (area.starts_with(kCore)) area.remove_prefix(kCore.size());
  return "plugin:" + std::string(area) + "|" + std::string(command);
}

const PermissionCatalog& permission_catalog() {
  static const PermissionCatalog catalog = build_catalog();
  return catalog;
}

base::Result<ResolvedCommandTable> resolve_command_table(const PermissionCatalog& catalog,
                                                         const std::vector<std::string>& granted) {
  // `depth` starts at 0 and is shared by all references, which works because each successful
  // expansion returns it to 0.
  Resolver resolver{catalog, {}};
  for (const auto& reference : granted) {
    auto added = resolver.add_reference(reference);
    if (!added) return base::err(added.error());
  }
  // The table is a member of a local object, so it would be copied without the explicit move.
  return std::move(resolver.table);
}

// The six window permissions cover commands that the default set of "core:window" leaves out. A
// new entry must match the catalog exactly, or resolved_command_table() ends up empty.
const std::vector<std::string>& granted_permissions() {
  static const std::vector<std::string> granted{
      "core:default",
      "core:window:allow-set-fullscreen",
      "core:window:allow-set-decorations",
      "core:window:allow-set-position",
      "core:window:allow-set-size",
      "core:window:allow-destroy",
      "core:window:allow-request-user-attention",
      "notification:default",
      "opener:default",
  };
  return granted;
}

const ResolvedCommandTable& resolved_command_table() {
  // The inputs are built in; a failure here is a fault of this file, caught by its tests.
  static const ResolvedCommandTable table = [] {
    auto resolved = resolve_command_table(permission_catalog(), granted_permissions());
    // If resolution fails the table is empty, and check_access then refuses every command instead
    // of working with half the grants.
    return resolved ? std::move(*resolved) : ResolvedCommandTable{};
  }();
  return table;
}

// `key` must already have the form made by command_key; it is looked up unchanged. With the
// built-in table a local page may call "plugin:window|set_size", while "plugin:window|set_title"
// is refused because no grant reaches it.
base::Result<void> check_access(const ResolvedCommandTable& table, std::string_view key,
                                const webshell::CallOrigin& origin) {
  // A denial outweighs any number of grants, whatever the order in which they were resolved.
  if (any_applies(table.allowed, key, origin) && !any_applies(table.denied, key, origin)) {
    return {};
  }
  return base::err(webshell::command_not_allowed_text(key));
}

// The function object captures nothing and fetches the table at each call, so the table is built
// at the first check unless something asked for it earlier.
webshell::AccessCheck make_access_check() {
  return [](std::string_view key, const webshell::CallOrigin& origin) {
    return check_access(resolved_command_table(), key, origin);
  };
}

std::vector<std::string> opener_url_patterns(const ResolvedCommandTable& table) {
  std::vector<std::string> patterns;
  const auto scope = table.global_scopes.find("opener");
  if (scope == table.global_scopes.end()) return patterns;
  for (const auto& entry : scope->second.allow) {
    // The order of the tests matters: indexing a const json object requires that the member
    // exists. Entries of another shape are skipped.
    if (entry.is_object() && entry.contains("url") && entry["url"].is_string()) {
      patterns.push_back(entry["url"].get<std::string>());
    }
  }
  return patterns;
}

}  // namespace app
