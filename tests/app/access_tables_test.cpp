/*
 * Checks the permission catalog, the command table resolved from it and the access decisions taken
 * on that table. The tests follow the data outward: first the catalog's areas and permissions,
 * then the table with its grants and scopes, then `check_access` with a key and the caller's
 * window and origin. Last come the address patterns, which `opener_url_patterns` takes from the
 * same table and `opener_allows` applies. The shared resolved table is only read; the test that
 * edits a grant resolves a table of its own.
 */
#include "app/manifest/access_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webshell/plugins/opener.h"

namespace {

using app::check_access;
using app::resolved_command_table;
using webshell::CallOrigin;

TEST(PermissionCatalog, HasFifteenAreasAnd383PermissionsByTheNamingRule) {
  const auto& catalog = app::permission_catalog();
  EXPECT_EQ(catalog.size(), 15u);
  std::size_t permissions = 0;
  for (const auto& [area, record] : catalog) {
    permissions += record.permissions.size();
    EXPECT_EQ(record.default_set.identifier, "default") << area;
    // Every default-set member exists: a local permission or another area's default set.
    for (const auto& member : record.default_set.permissions) {
      // Area names can hold a colon themselves, so the cut is made at the last one:
      // "core:window:default" gives "core:window", where the first colon would give "core".
      if (member.find(':') != std::string::npos) {
        EXPECT_TRUE(catalog.contains(member.substr(0, member.rfind(':')))) << member;
      } else {
        EXPECT_TRUE(record.permissions.contains(member)) << area << " " << member;
      }
    }
  }
  EXPECT_EQ(permissions, 383u);

  const auto& window = catalog.at("core:window").permissions;
  // The command's underscores become hyphens in the permission name, and each half of the pair
  // fills just one list: `set_fullscreen` is allowed by one and denied by the other.
  const auto& allow = window.at("allow-set-fullscreen");
  EXPECT_EQ(allow.allowed_commands, std::vector<std::string>{"set_fullscreen"});
  EXPECT_TRUE(allow.denied_commands.empty());
  const auto& deny = window.at("deny-set-fullscreen");
  EXPECT_EQ(deny.denied_commands, std::vector<std::string>{"set_fullscreen"});
  EXPECT_TRUE(deny.allowed_commands.empty());
  EXPECT_EQ(catalog.at("core:window").default_set.permissions.size(), 28u);

  const auto& urls = catalog.at("opener").permissions.at("allow-default-urls");
  // This permission allows no command itself and carries only addresses, which is why they turn up
  // in the resolved table's `global_scopes` while `command_scopes` stays empty.
  EXPECT_TRUE(urls.allowed_commands.empty());
  ASSERT_TRUE(urls.scope_allow.has_value());
  EXPECT_EQ(nlohmann::json(*urls.scope_allow),
            nlohmann::json::parse(R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},)"
                                  R"({"url":"https://*"}])"));
}

TEST(ResolvedCommandTable, Grants116KeysOnceEachToLocalPagesInEveryWindow) {
  const auto& table = resolved_command_table();
  EXPECT_EQ(table.allowed.size(), 116u);
  for (const auto& [key, grants] : table.allowed) {
    // Stops the test before `grants[0]` is read from an empty list.
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_TRUE(grants[0].local) << key;
    EXPECT_EQ(grants[0].windows, std::vector<std::string>{"*"}) << key;
    EXPECT_TRUE(grants[0].webviews.empty()) << key;
  }
  EXPECT_TRUE(table.denied.empty());
  EXPECT_TRUE(table.command_scopes.empty());
  ASSERT_EQ(table.global_scopes.size(), 1u);
  EXPECT_TRUE(table.global_scopes.at("opener").deny.empty());
  EXPECT_EQ(app::opener_url_patterns(table),
            (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));

  // Counts per area word, as granted.
  std::map<std::string, int> per_area;
  for (const auto& [key, grants] : table.allowed) {
    // "plugin:" takes seven characters. In "plugin:window|set_fullscreen" the bar is at index 13,
    // so six characters from index 7 give "window".
    per_area[key.substr(7, key.find('|') - 7)]++;
  }
  // These counts add up to the 116 keys above, so a grant that moves between areas fails here even
  // when the total stays the same.
  const std::map<std::string, int> expected{
      {"app", 8},   {"event", 4}, {"image", 5},      {"menu", 22}, {"notification", 16},
      {"opener", 2}, {"path", 8}, {"resources", 1}, {"tray", 12}, {"webview", 4},
      {"window", 34}};
  EXPECT_EQ(per_area, expected);
}

TEST(ResolvedCommandTable, UnknownReferenceIsAnError) {
  // One reference names a known area with an unknown permission, one an unknown area, and one a
  // set without its area. Each is resolved alone, so one bad reference is enough to fail.
  for (const std::string reference : {"core:window:allow-fly", "nowhere:default", "default"}) {
    EXPECT_FALSE(app::resolve_command_table(app::permission_catalog(), {reference}))
        << reference;
  }
}

TEST(AccessCheck, DecidesPageCallsAsTheTablesSay) {
  struct Case {
    std::string key;
    std::string window;
    bool local;
    bool allowed;
  };
  // The last row differs from a granted key by one trailing space: keys are compared as they come,
  // without trimming.
  const std::vector<Case> cases{
      {"plugin:window|set_fullscreen", "oyun", true, true},
      {"plugin:window|set_decorations", "oyun", true, true},
      {"plugin:window|internal_toggle_maximize", "oyun", true, true},
      {"plugin:window|available_monitors", "another", true, true},  // "*" matches any label
      {"plugin:window|close", "oyun", true, false},
      {"plugin:window|set_title", "oyun", true, false},
      {"plugin:window|maximize", "oyun", true, false},
      {"plugin:updater|check", "oyun", true, false},
      {"plugin:log|log", "oyun", true, false},
      {"plugin:deep-link|get_current", "oyun", true, false},
      {"plugin:opener|open_url", "oyun", true, true},
      {"plugin:opener|reveal_item_in_dir", "oyun", true, true},
      {"plugin:opener|open_path", "oyun", true, false},
      {"plugin:app|version", "oyun", true, true},
      {"plugin:app|app_hide", "oyun", true, false},
      {"plugin:notification|notify", "oyun", true, true},
      {"plugin:event|listen", "oyun", true, true},
      // A page of a remote origin has no grant at all.
      {"plugin:window|set_fullscreen", "oyun", false, false},
      {"plugin:app|version", "oyun", false, false},
      // Not the key form of any framework command.
      {"plugin:core:window|set_fullscreen", "oyun", true, false},
      {"plugin:window|set_fullscreen ", "oyun", true, false},
  };
  for (const auto& c : cases) {
    auto result = check_access(resolved_command_table(), c.key, CallOrigin{c.window, c.local});
    EXPECT_EQ(result.ok(), c.allowed) << c.key << " local=" << c.local;
    // The error is read only from a refused call; a wrong grant has already been reported above. A
    // remote page and an ungranted command get the same text.
    if (!c.allowed && !result.ok()) {
      EXPECT_EQ(result.error(), c.key + " not allowed. Command not found");
    }
  }
}

TEST(AccessCheck, DenialOverridesAGrantAndWindowPatternsMatchByGlob) {
  auto table = app::resolve_command_table(
      app::permission_catalog(), {"core:window:allow-set-size", "core:window:deny-set-size",
                                  "core:window:allow-set-title"});
  ASSERT_TRUE(table);
  EXPECT_FALSE(check_access(*table, "plugin:window|set_size", CallOrigin{"oyun", true}));
  // Narrows the grant so that the label matters: "oyun" begins with "oy", "other" does not. The
  // index relies on the set-title permission requested above.
  table->allowed["plugin:window|set_title"][0].windows = {"oy*"};
  EXPECT_TRUE(check_access(*table, "plugin:window|set_title", CallOrigin{"oyun", true}));
  EXPECT_FALSE(check_access(*table, "plugin:window|set_title", CallOrigin{"other", true}));
}

TEST(OpenerScope, OpensOnlyAddressesOfTheGlobalScope) {
  const auto patterns = app::opener_url_patterns(resolved_command_table());
  struct Case {
    std::string url;
    bool allowed;
  };
  const std::vector<Case> cases{
      {"https://play.google.com/store/apps/details?id=x", true},
      {"http://example.com", true},
      {"mailto:a@b.c", true},
      {"tel:+100", true},
      {"file:///etc/passwd", false},
      {"HTTPS://example.com", false},  // patterns compare byte for byte
      {"javascript:alert(1)", false},
      {"https:/x", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(webshell::opener_allows(c.url, patterns), c.allowed) << c.url;
  }
}

}  // namespace
