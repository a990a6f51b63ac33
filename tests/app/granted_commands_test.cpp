// Every framework command that the program's access tables grant reaches a handler in the
// running program: a page of the program's own origin calls each granted key, in the real
// window "oyun", and gets the command's own answer, never "Command ... not found".
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <set>

#include "app/manifest/access_tables.h"
#include "app/startup/run.h"
#include "core/install/game_root.h"
#include "support/own_web_processes.h"
#include "support/patience.h"
#include "support/temp_dir.h"
#include "webshell/fake_file_manager.h"
#include "webshell/fake_notification_service.h"
#include "webshell/plugin.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kOk = "ok";

// The keys this desktop cannot carry out, each answering its clear text. Keep the README's
// "What it does not do" in step with this list.
const std::map<std::string, std::string>& not_carried_out() {
  static const std::map<std::string, std::string> keys{
      // Android's activity and iOS's scene have no counterpart on this desktop.
      {"plugin:window|activity_name",
       "plugin:window|activity_name is not supported on this platform"},
      {"plugin:window|scene_identifier",
       "plugin:window|scene_identifier is not supported on this platform"},
      // macOS's application-wide Window and Help menus.
      {"plugin:menu|set_as_windows_menu_for_nsapp",
       "plugin:menu|set_as_windows_menu_for_nsapp is not supported on this platform"},
      {"plugin:menu|set_as_help_menu_for_nsapp",
       "plugin:menu|set_as_help_menu_for_nsapp is not supported on this platform"},
      // macOS's template tray icons; the desktop's tray opens the menu on every click.
      {"plugin:tray|set_icon_as_template",
       "plugin:tray|set_icon_as_template is not supported on this platform"},
      {"plugin:tray|set_show_menu_on_left_click",
       "plugin:tray|set_show_menu_on_left_click is not supported on this platform"},
      // The shipped program's window has no web inspector.
      {"plugin:webview|internal_toggle_devtools", "devtools are disabled for this window"},
  };
  return keys;
}

struct Call {
  std::string key;
  json args;
  std::string save;  // the answer (or its first element) is kept as "$save" for later calls
};

// One call per granted key, in an order in which later calls find what earlier ones made.
// "plugin:window|destroy" comes last, from the page itself, and ends the program.
std::vector<Call> calls(const fs::path& data_dir, const json& png) {
  const json oyun = {{"label", "oyun"}};
  const json rgba = json::array({255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 1, 2, 3, 4});
  std::vector<Call> list = {
      {"plugin:app|version", {}, ""},
      {"plugin:app|name", {}, ""},
      {"plugin:app|identifier", {}, ""},
      {"plugin:app|webshell_version", {}, ""},
      {"plugin:app|bundle_type", {}, ""},
      {"plugin:app|supports_multiple_windows", {}, ""},
      {"plugin:app|register_listener", {{"event", "back-button"}}, "listener"},
      {"plugin:app|remove_listener", {{"event", "back-button"}, {"id", "$listener"}}, ""},
      {"plugin:event|listen", {{"event", "qm-tablo"}}, "listener2"},
      {"plugin:event|emit", {{"event", "qm-tablo"}, {"payload", 1}}, ""},
      {"plugin:event|emit_to", {{"target", "oyun"}, {"event", "qm-tablo"}, {"payload", 2}}, ""},
      {"plugin:event|unlisten", {{"event", "qm-tablo"}, {"eventId", "$listener2"}}, ""},
      {"plugin:image|new", {{"rgba", rgba}, {"width", 2}, {"height", 2}}, "image"},
      {"plugin:image|from_bytes", {{"bytes", png}}, ""},
      {"plugin:image|from_path", {{"path", (data_dir / "simge.png").string()}}, ""},
      {"plugin:image|rgba", {{"rid", "$image"}}, ""},
      {"plugin:image|size", {{"rid", "$image"}}, ""},
      {"plugin:menu|new", {{"kind", "Menu"}}, "menu"},
      {"plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"text", "Bir"}}}}, "item"},
      {"plugin:menu|new", {{"kind", "Check"}, {"options", {{"text", "Iki"}}}}, "check"},
      {"plugin:menu|new",
       {{"kind", "Icon"}, {"options", {{"text", "Uc"}, {"icon", "$image"}}}},
       "icon"},
      {"plugin:menu|append", {{"rid", "$menu"}, {"items", {"$item"}}}, ""},
      {"plugin:menu|prepend", {{"rid", "$menu"}, {"items", {"$check"}}}, ""},
      {"plugin:menu|insert", {{"rid", "$menu"}, {"items", {"$icon"}}, {"position", 1}}, ""},
      {"plugin:menu|items", {{"rid", "$menu"}}, ""},
      {"plugin:menu|get", {{"rid", "$menu"}, {"id", "yok"}}, ""},
      {"plugin:menu|remove", {{"rid", "$menu"}, {"item", "$icon"}}, ""},
      {"plugin:menu|remove_at", {{"rid", "$menu"}, {"position", 0}}, ""},
      {"plugin:menu|popup", {{"rid", "$menu"}, {"at", {{"x", 5}, {"y", 5}}}}, ""},
      {"plugin:menu|create_default", {}, "default"},
      {"plugin:menu|set_as_app_menu", {{"rid", "$default"}}, ""},
      {"plugin:menu|set_as_window_menu", {{"rid", "$menu"}}, ""},
      {"plugin:menu|text", {{"rid", "$item"}}, ""},
      {"plugin:menu|set_text", {{"rid", "$item"}, {"value", "Bir!"}}, ""},
      {"plugin:menu|is_enabled", {{"rid", "$item"}}, ""},
      {"plugin:menu|set_enabled", {{"rid", "$item"}, {"value", true}}, ""},
      {"plugin:menu|set_accelerator", {{"rid", "$item"}, {"value", "CmdOrCtrl+B"}}, ""},
      {"plugin:menu|is_checked", {{"rid", "$check"}}, ""},
      {"plugin:menu|set_checked", {{"rid", "$check"}, {"value", true}}, ""},
      {"plugin:menu|set_icon", {{"rid", "$icon"}, {"value", nullptr}}, ""},
      {"plugin:menu|set_as_windows_menu_for_nsapp", {{"rid", "$menu"}}, ""},
      {"plugin:menu|set_as_help_menu_for_nsapp", {{"rid", "$menu"}}, ""},
      {"plugin:tray|new", {{"options", {{"id", "tablo"}, {"menu", "$menu"}}}}, "tray"},
      {"plugin:tray|get_by_id", {{"id", "tablo"}}, ""},
      {"plugin:tray|set_icon", {{"rid", "$tray"}, {"value", "$image"}}, ""},
      {"plugin:tray|set_icon_with_as_template",
       {{"rid", "$tray"}, {"icon", "$image"}, {"asTemplate", false}},
       ""},
      {"plugin:tray|set_icon_as_template", {{"rid", "$tray"}, {"value", true}}, ""},
      {"plugin:tray|set_menu", {{"rid", "$tray"}, {"value", "$menu"}}, ""},
      {"plugin:tray|set_tooltip", {{"rid", "$tray"}, {"value", "Quillmarrow"}}, ""},
      {"plugin:tray|set_title", {{"rid", "$tray"}, {"value", "3"}}, ""},
      {"plugin:tray|set_visible", {{"rid", "$tray"}, {"value", true}}, ""},
      {"plugin:tray|set_temp_dir_path", {{"rid", "$tray"}, {"value", nullptr}}, ""},
      {"plugin:tray|set_show_menu_on_left_click", {{"rid", "$tray"}, {"value", true}}, ""},
      {"plugin:tray|remove_by_id", {{"id", "tablo"}}, ""},
      {"plugin:resources|close", {{"rid", "$image"}}, ""},
      {"plugin:notification|is_permission_granted", {}, ""},
      {"plugin:notification|request_permission", {}, ""},
      {"plugin:notification|permission_state", {}, ""},
      {"plugin:notification|check_permissions", {}, ""},
      {"plugin:notification|create_channel", {{"id", "c"}, {"name", "Kanal"}}, ""},
      {"plugin:notification|list_channels", {}, ""},
      {"plugin:notification|delete_channel", {{"id", "c"}}, ""},
      {"plugin:notification|register_action_types",
       {{"types", {{{"id", "t"}, {"actions", {{{"id", "a"}, {"title", "A"}}}}}}}},
       ""},
      {"plugin:notification|register_listener", {{"event", "actionPerformed"}}, ""},
      {"plugin:notification|notify", {{"title", "Bir"}, {"id", 1}}, ""},
      {"plugin:notification|show", {{"title", "Iki"}}, ""},
      {"plugin:notification|batch", {{"notifications", {{{"title", "Uc"}}}}}, ""},
      {"plugin:notification|get_active", {}, ""},
      {"plugin:notification|remove_active", {{"notifications", {1}}}, ""},
      {"plugin:notification|get_pending", {}, ""},
      {"plugin:notification|cancel", {{"notifications", {1}}}, ""},
      {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}}, ""},
      {"plugin:opener|reveal_item_in_dir", {{"path", (data_dir / "simge.png").string()}}, ""},
      {"plugin:path|resolve_directory", {{"directory", "appData"}}, "appData"},
      {"plugin:path|resolve", {{"paths", {"/a", "b"}}}, ""},
      {"plugin:path|normalize", {{"path", "/a/../b"}}, ""},
      {"plugin:path|join", {{"paths", {"a", "b"}}}, ""},
      {"plugin:path|dirname", {{"path", "/a/b"}}, ""},
      {"plugin:path|extname", {{"path", "a.txt"}}, ""},
      {"plugin:path|basename", {{"path", "/a/b"}}, ""},
      {"plugin:path|is_absolute", {{"path", "/a"}}, ""},
      {"plugin:webview|get_all_webviews", {}, ""},
      {"plugin:webview|webview_position", oyun, ""},
      {"plugin:webview|webview_size", oyun, ""},
      {"plugin:webview|internal_toggle_devtools", oyun, ""},
      {"plugin:window|monitor_from_point", {{"x", 10}, {"y", 10}}, ""},
      {"plugin:window|set_decorations", {{"label", "oyun"}, {"value", true}}, ""},
      {"plugin:window|set_fullscreen", {{"label", "oyun"}, {"value", true}}, ""},
      {"plugin:window|set_position", {{"label", "oyun"}, {"value", {{"x", 0}, {"y", 0}}}}, ""},
      {"plugin:window|set_size",
       {{"label", "oyun"}, {"value", {{"width", 1200}, {"height", 700}}}},
       ""},
      {"plugin:window|request_user_attention", {{"label", "oyun"}, {"value", nullptr}}, ""},
  };
  for (const char* query : {"get_all_windows",
                            "scale_factor",
                            "inner_position",
                            "outer_position",
                            "inner_size",
                            "outer_size",
                            "is_fullscreen",
                            "is_minimized",
                            "is_maximized",
                            "is_focused",
                            "is_decorated",
                            "is_resizable",
                            "is_maximizable",
                            "is_minimizable",
                            "is_closable",
                            "is_visible",
                            "is_enabled",
                            "title",
                            "current_monitor",
                            "primary_monitor",
                            "available_monitors",
                            "cursor_position",
                            "theme",
                            "is_always_on_top",
                            "activity_name",
                            "scene_identifier",
                            "internal_toggle_maximize"}) {
    list.push_back({std::string("plugin:window|") + query, oyun, ""});
  }
  return list;
}

// Runs the calls from the launcher page and hands their answers back; then the page destroys
// its window, which ends the run.
class TableProbe final : public webshell::Plugin {
 public:
  TableProbe(json calls, json& answers) : calls_(std::move(calls)), answers_(answers) {}
  std::string_view name() const override { return "qmtable"; }
  std::string page_script() const override {
    return "(() => {\n const calls = " + calls_.dump() + R"js(;
      const K = window.__KABUK__;
      if (!K || location.pathname !== '/kabuk.html') return;
      const saved = {};
      const fill = (value) => {
        if (typeof value === 'string' && value.startsWith('$')) return saved[value.slice(1)];
        if (Array.isArray(value)) return value.map(fill);
        if (value && typeof value === 'object') {
          return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, fill(v)]));
        }
        return value;
      };
      (async () => {
        const answers = [];
        for (const call of calls) {
          try {
            const value = await K.core.invoke(call.key, fill(call.args || {}));
            if (call.save) saved[call.save] = Array.isArray(value) ? value[0] : value;
            answers.push({ ok: value === undefined ? null : value });
          } catch (e) {
            answers.push({ err: typeof e === 'string' ? e : String(e) });
          }
        }
        await K.core.invoke('plugin:qmtable|answers', { answers: answers });
        await K.window.getCurrentWindow().destroy();
      })();
    })();)js";
  }
  bool handle(webshell::Request& request, std::string_view command) override {
    if (command != "answers") return false;
    answers_ = std::get<json>(request.payload)["answers"];
    request.responder.resolve(nullptr);
    return true;
  }

 private:
  json calls_;
  json& answers_;
};

TEST(GrantedCommands, EveryGrantedKeyReachesAHandler) {
  // The desktop services the calls reach: notifications and the file manager.
  webshell::testing::FakeNotificationService notifications("org.freedesktop.Notifications");
  webshell::testing::FakeFileManager file_manager("org.freedesktop.FileManager1");
  qm_test::TempDir data;
  setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  static qm_test::TempDir runtime;
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  const auto image_file = data.path() / "simge.png";
  {
    const guchar pixels[] = {1, 2, 3, 255};
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, TRUE, 8, 1, 1, 4, nullptr, nullptr);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, image_file.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
  }
  std::ifstream in(image_file, std::ios::binary);
  const std::string png_text{std::istreambuf_iterator<char>(in), {}};
  const json png(std::vector<unsigned char>(png_text.begin(), png_text.end()));

  const auto table = calls(data.path(), png);
  std::set<std::string> covered{"plugin:window|destroy"};
  json wire = json::array();
  for (const auto& call : table) {
    covered.insert(call.key);
    wire.push_back({{"key", call.key}, {"args", call.args}, {"save", call.save}});
  }
  std::set<std::string> granted;
  for (const auto& [key, grants] : app::resolved_command_table().allowed) granted.insert(key);
  ASSERT_EQ(granted.size(), 116u);
  EXPECT_EQ(covered, granted) << "the table calls every granted key, and only those";

  json answers;
  auto startup = app::configure_application();
  startup.builder.plugin(std::make_unique<TableProbe>(wire, answers));
  startup.builder.keep_process();
  startup.builder.access_check(
      [check = app::make_access_check()](std::string_view key,
                                         const webshell::CallOrigin& origin) -> base::Result<void> {
        if (key == "plugin:qmtable|answers") return {};
        return check(key, origin);
      });
  const guint limit = g_timeout_add_seconds(
      qm_test::patience().count(),
      [](gpointer) -> gboolean {
        ADD_FAILURE() << "the page did not finish its calls in time";
        qm_test::exit_now(1);
      },
      nullptr);
  // Returns once the page's "destroy" closed the only window.
  auto ran = startup.builder.run(std::move(startup.config));
  g_source_remove(limit);
  // WebKit's helpers may still write into the data folder for a moment: it goes after them.
  qm_test::await_webkit_helpers_gone();
  ASSERT_TRUE(ran.ok()) << ran.error();
  ASSERT_EQ(answers.size(), table.size()) << answers;

  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& key = table[i].key;
    const auto& answer = answers[i];
    const auto refused = not_carried_out().find(key);
    if (refused != not_carried_out().end()) {
      EXPECT_EQ(answer, (json{{"err", refused->second}})) << key;
    } else if (key == "plugin:opener|open_url") {
      // Carried out: the opener's scope refuses an address outside it.
      EXPECT_EQ(answer, (json{{"err", "Not allowed to open url file:///etc/passwd"}}));
    } else {
      EXPECT_TRUE(answer.contains(kOk)) << key << ": " << answer;
    }
  }
  // The app data folder a page resolves is the one the install keeps the game in.
  const auto app_data = std::find_if(table.begin(), table.end(),
                                     [](const Call& call) { return call.save == "appData"; });
  const auto root = core::game_root([] { return base::err("not resolved"); });
  ASSERT_TRUE(root.ok()) << root.error();
  EXPECT_EQ(answers[app_data - table.begin()]["ok"], root->parent_path().string());
  EXPECT_EQ(root->parent_path(), data.path() / "com.quillmarrow.game");
  ASSERT_EQ(file_manager.shown.size(), 1u);
  EXPECT_EQ(notifications.calls.size(), 3u);
}

}  // namespace
