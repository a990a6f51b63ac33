// Every framework command that the program's access tables grant does what it says in the
// running program: a page of the program's own origin calls each granted key, in the real
// window "oyun", and each call's answer is compared with the one expected. Where a command's
// work is not in its answer, the next rows read its effect back: through another command,
// through GTK (the window's menu bar and popups), through the X server (a window manager's
// part, played by the test), over D-Bus (the tray as the desktop reads it, the notification
// service, the file manager), or from the page's own listeners.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "app/manifest/access_tables.h"
#include "app/startup/run.h"
#include "core/install/game_root.h"
#include "fake_window_manager.h"
#include "menu_widgets.h"
#include "status_notifier.h"
#include "support/own_web_processes.h"
#include "support/patience.h"
#include "support/temp_dir.h"
#include "webshell/fake_file_manager.h"
#include "webshell/fake_notification_service.h"
#include "webshell/plugin.h"

// Last: Xlib's macros would otherwise rename words of the headers above.
#include <gdk/gdkx.h>
#undef Bool
#undef None
#undef Status

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// How long a row may wait for an effect that must come (a window state, a delivered event, the
// tray's registration): the tests' one bound for such waits.
constexpr int kPatienceMs = qm_test::patience_ms();

// The values the rows keep (`save`), by name: a row's answer, or the first element of an
// array answer (a resource id of [rid, id]).
using Saved = std::map<std::string, json>;

// "$name" anywhere in `value`, as a whole string, stands for saved["name"].
json fill(const json& value, const Saved& saved) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() > 1 && text[0] == '$') {
      if (const auto found = saved.find(text.substr(1)); found != saved.end()) return found->second;
    }
    return value;
  }
  json out = value;
  if (value.is_array()) {
    for (auto& item : out) item = fill(item, saved);
  } else if (value.is_object()) {
    for (auto& [key, item] : out.items()) item = fill(item, saved);
  }
  return out;
}

// What a row's answer must be: {"ok": value} or {"err": text}, with "$name" filled in, or a
// check that returns the fault it finds (empty when there is none).
struct Expect {
  std::optional<json> exact;
  std::function<std::string(const json& answer, const Saved& saved)> check;
};
Expect ok(json value) { return {json{{"ok", std::move(value)}}, {}}; }
Expect err(std::string text) { return {json{{"err", std::move(text)}}, {}}; }
Expect checked(std::function<std::string(const json& value, const Saved& saved)> check) {
  return {std::nullopt, [check](const json& answer, const Saved& saved) -> std::string {
            if (!answer.contains("ok")) return "failed: " + answer.dump();
            return check(answer["ok"], saved);
          }};
}
// A number above 0 (a resource or listener id), or [rid, id] with the item's given id (or the
// generated one).
Expect a_number() {
  return checked([](const json& v, const Saved&) -> std::string {
    return v.is_number_integer() && v.get<std::int64_t>() > 0 ? ""
                                                              : "not a number above 0: " + v.dump();
  });
}
Expect a_reference(std::string id = {}) {
  return checked([id](const json& v, const Saved&) -> std::string {
    if (!v.is_array() || v.size() != 2 || !v[0].is_number_unsigned()) return "not [rid, id]";
    const std::string want = id.empty() ? "menu-item-" + v[0].dump() : id;
    return v[1] == want ? "" : "the id is not " + want;
  });
}

// An object whose member `key` is `value`.
Expect member(std::string key, json value) {
  return checked([key, value](const json& v, const Saved&) -> std::string {
    return v.is_object() && v.value(key, json()) == value ? "" : key + " is not " + value.dump();
  });
}

struct Row {
  std::string key;
  json args = json::object();
  Expect expect;
  std::string save = {};   // keeps the answer under this name
  std::string until = {};  // a JS condition on the answer `v` and the saved values `S`: the call is
                           // repeated until it holds (an effect that comes a little later)
  std::string first = {};  // with `until`: a key called before each try (an effect to redo, which
                           // another test on the display may undo meanwhile)
};

// The monitors as GDK tells them to this process, in the pages' form.
json monitor_json(int index) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_monitor(display, index);
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model && *model ? model : "monitor-" + std::to_string(index)},
          {"position", {{"x", area.x * scale}, {"y", area.y * scale}}},
          {"size", {{"width", area.width * scale}, {"height", area.height * scale}}},
          {"scaleFactor", scale}};
}

struct Paths {
  fs::path data;     // XDG_DATA_HOME
  fs::path runtime;  // XDG_RUNTIME_DIR
  fs::path picture;  // a 1 x 1 PNG of the pixel 1, 2, 3, 255
};

const json kRgba = json::array({255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 1, 2, 3, 4});
const json kPixel = json::array({1, 2, 3, 255});

// The default menu as GTK shows it.
const json& default_menu_bar() {
  static const json bar = json::parse(R"([
    {"text": "File", "items": [{"text": "Close Window"}, {"text": "Quit"}]},
    {"text": "Edit", "items": [{"text": "Undo"}, {"text": "Redo"}, "---", {"text": "Cut"},
                               {"text": "Copy"}, {"text": "Paste"}, "---", {"text": "Select All"}]},
    {"text": "View", "items": [{"text": "Toggle Full Screen"}]},
    {"text": "Window", "items": [{"text": "Minimize"}, {"text": "Maximize"}, "---",
                                 {"text": "Close Window"}]},
    {"text": "Help", "items": [{"text": "About"}]}])");
  return bar;
}

std::vector<Row> app_and_event_rows() {
  const auto seen = [](const char* from, int count) {
    return json{{"from", from}, {"count", count}};
  };
  return {
      {"plugin:app|version", {}, checked([](const json& v, const Saved& s) {
         return v == s.at("config_version") ? "" : "not the configured version";
       })},
      {"plugin:app|name", {}, ok("Quillmarrow")},
      {"plugin:app|identifier", {}, ok("com.quillmarrow.game")},
      {"plugin:app|webshell_version", {}, ok("1.0.0")},
      {"plugin:app|bundle_type", {}, ok(nullptr)},  // a build tree: no system package
      {"plugin:app|supports_multiple_windows", {}, ok(true)},
      // Two page listeners; events emitted to this window or to all reach the one listening,
      // an event to another window and one after the unlisten do not.
      {"plugin:event|listen", {{"event", "qm-sira"}}, a_number(), "sira"},
      {"page|attach", {{"id", "$sira"}, {"into", "sira"}}, ok(nullptr)},
      {"plugin:event|listen", {{"event", "qm-tablo"}}, a_number(), "tablo"},
      {"page|attach", {{"id", "$tablo"}, {"into", "tablo"}}, ok(nullptr)},
      {"plugin:event|emit", {{"event", "qm-tablo"}, {"payload", 1}}, ok(nullptr)},
      {"plugin:event|emit_to",
       {{"target", "oyun"}, {"event", "qm-tablo"}, {"payload", 2}},
       ok(nullptr)},
      {"plugin:event|emit_to",
       {{"target", "baska"}, {"event", "qm-tablo"}, {"payload", 3}},
       ok(nullptr)},
      {"page|seen", seen("tablo", 2), ok({1, 2})},
      {"plugin:event|unlisten", {{"event", "qm-tablo"}, {"eventId", "$tablo"}}, ok(nullptr)},
      {"plugin:event|emit", {{"event", "qm-tablo"}, {"payload", 4}}, ok(nullptr)},
      // An application listener hears its event until it is removed.
      {"plugin:app|register_listener", {{"event", "back-button"}}, a_number(), "back"},
      {"page|attach", {{"id", "$back"}, {"into", "back"}}, ok(nullptr)},
      {"plugin:event|emit", {{"event", "app://back-button"}, {"payload", "a"}}, ok(nullptr)},
      {"page|seen", seen("back", 1), ok({"a"})},
      {"plugin:app|remove_listener", {{"event", "back-button"}, {"id", "$back"}}, ok(nullptr)},
      {"plugin:event|emit", {{"event", "app://back-button"}, {"payload", "b"}}, ok(nullptr)},
      // Emitted last: once it has arrived, whatever was emitted before it has arrived too.
      {"plugin:event|emit", {{"event", "qm-sira"}, {"payload", "son"}}, ok(nullptr)},
      {"page|seen", seen("sira", 1), ok({"son"})},
      {"page|seen", seen("tablo", 0), ok({1, 2})},
      {"page|seen", seen("back", 0), ok({"a"})},
  };
}

std::vector<Row> image_rows(const Paths& paths, const json& png) {
  return {
      {"plugin:image|new", {{"rgba", kRgba}, {"width", 2}, {"height", 2}}, a_number(), "image"},
      {"plugin:image|from_bytes", {{"bytes", png}}, a_number(), "png"},
      {"plugin:image|from_path", {{"path", paths.picture.string()}}, a_number(), "file"},
      {"plugin:image|rgba", {{"rid", "$image"}}, ok(kRgba)},
      {"plugin:image|size", {{"rid", "$image"}}, ok({{"width", 2}, {"height", 2}})},
      {"plugin:image|rgba", {{"rid", "$png"}}, ok(kPixel)},
      {"plugin:image|rgba", {{"rid", "$file"}}, ok(kPixel)},
      {"plugin:image|size", {{"rid", "$file"}}, ok({{"width", 1}, {"height", 1}})},
  };
}

// The window starts fullscreen; the test's window manager carries out what it asks.
std::vector<Row> window_rows() {
  const json oyun = {{"label", "oyun"}};
  const auto with = [](json value) { return json{{"label", "oyun"}, {"value", std::move(value)}}; };
  const auto last_request = [](std::string want) {
    return checked([want](const json& v, const Saved&) -> std::string {
      const auto& requests = v["requests"];
      return !requests.empty() && requests.back() == want ? "" : "asked " + requests.dump();
    });
  };
  const json size{{"width", 1200}, {"height", 700}};
  const json at{{"x", 30}, {"y", 40}};
  return {
      {"plugin:qmtable|manage", {}, ok(nullptr)},
      {"plugin:window|get_all_windows", oyun, ok({"oyun"})},
      {"plugin:window|title", oyun, ok("Quillmarrow - Darid EDU")},
      {"plugin:window|theme", oyun, ok("dark")},
      {"plugin:window|scale_factor", oyun, checked([](const json& v, const Saved& s) {
         return v == s.at("gdk_scale") ? "" : "GDK says " + s.at("gdk_scale").dump();
       })},
      {"plugin:window|is_fullscreen", oyun, ok(true)},
      {"plugin:window|set_fullscreen", with(false), ok(nullptr)},
      {"plugin:window|is_fullscreen", oyun, ok(false), "", "v === false"},
      {"plugin:qmtable|wm", {}, last_request("remove _NET_WM_STATE_FULLSCREEN")},
      {"plugin:window|set_fullscreen", with(true), ok(nullptr)},
      {"plugin:window|is_fullscreen", oyun, ok(true), "", "v === true"},
      {"plugin:qmtable|wm", {}, last_request("add _NET_WM_STATE_FULLSCREEN")},
      {"plugin:window|set_fullscreen", with(false), ok(nullptr)},
      {"plugin:window|is_fullscreen", oyun, ok(false), "", "v === false"},
      {"plugin:window|is_decorated", oyun, ok(true)},
      {"plugin:window|set_decorations", with(false), ok(nullptr)},
      {"plugin:window|is_decorated", oyun, ok(false)},
      {"plugin:qmtable|wm", {}, member("decorated", false)},
      {"plugin:window|set_decorations", with(true), ok(nullptr)},
      {"plugin:window|is_decorated", oyun, ok(true)},
      {"plugin:qmtable|wm", {}, member("decorated", true)},
      {"plugin:window|set_size", with(size), ok(nullptr)},
      {"plugin:window|inner_size", oyun, ok(size), "", "v.width === 1200 && v.height === 700"},
      // No frame: the test's window manager adds none.
      {"plugin:window|outer_size", oyun, ok(size)},
      {"plugin:window|set_position", with(at), ok(nullptr)},
      {"plugin:window|inner_position", oyun, ok(at), "", "v.x === 30 && v.y === 40"},
      {"plugin:window|outer_position", oyun, ok(at)},
      {"plugin:window|current_monitor", oyun, checked([](const json& v, const Saved& s) {
         return v == s.at("gdk_window_monitor") ? ""
                                                : "GDK says " + s.at("gdk_window_monitor").dump();
       })},
      {"plugin:window|primary_monitor", oyun, checked([](const json& v, const Saved& s) {
         return v == s.at("gdk_primary") ? "" : "GDK says " + s.at("gdk_primary").dump();
       })},
      {"plugin:window|available_monitors", oyun, checked([](const json& v, const Saved& s) {
         return v == s.at("gdk_monitors") ? "" : "GDK says " + s.at("gdk_monitors").dump();
       })},
      {"plugin:window|monitor_from_point",
       {{"x", 10}, {"y", 10}},
       checked([](const json& v, const Saved& s) {
         return v == s.at("gdk_monitor_at_10") ? ""
                                               : "GDK says " + s.at("gdk_monitor_at_10").dump();
       })},
      {"plugin:window|monitor_from_point", {{"x", -5}, {"y", -5}}, ok(nullptr)},
      {"plugin:window|cursor_position", oyun, checked([](const json& v, const Saved&) {
         return v.contains("x") && v.contains("y") ? "" : "no point";
       }),
       "cursor"},
      {"plugin:qmtable|pointer", {}, ok("$cursor")},
      {"plugin:window|request_user_attention", with("critical"), ok(nullptr)},
      {"plugin:qmtable|wm", {}, member("urgent", true), "", "v.urgent === true"},
      {"plugin:window|request_user_attention", with(nullptr), ok(nullptr)},
      {"plugin:qmtable|wm", {}, member("urgent", false), "", "v.urgent === false"},
      {"plugin:window|is_maximized", oyun, ok(false)},
      {"plugin:window|internal_toggle_maximize", oyun, ok(nullptr)},
      {"plugin:window|is_maximized", oyun, ok(true), "", "v === true"},
      {"plugin:qmtable|wm",
       {},
       last_request("add _NET_WM_STATE_MAXIMIZED_VERT _NET_WM_STATE_MAXIMIZED_HORZ")},
      {"plugin:window|internal_toggle_maximize", oyun, ok(nullptr)},
      {"plugin:window|is_maximized", oyun, ok(false), "", "v === false"},
      {"plugin:qmtable|wm",
       {},
       last_request("remove _NET_WM_STATE_MAXIMIZED_VERT _NET_WM_STATE_MAXIMIZED_HORZ")},
      // The test's window manager gives the focus and takes it away, before each try: another
      // test's window on the display may take it meanwhile.
      {"plugin:window|is_focused", oyun, ok(true), "", "v === true", "plugin:qmtable|focus"},
      {"plugin:window|is_focused", oyun, ok(false), "", "v === false", "plugin:qmtable|unfocus"},
      {"plugin:window|is_minimized", oyun, ok(false)},
      {"plugin:window|is_resizable", oyun, ok(true)},
      {"plugin:window|is_maximizable", oyun, ok(true)},
      {"plugin:window|is_minimizable", oyun, ok(true)},
      {"plugin:window|is_closable", oyun, ok(true)},
      {"plugin:window|is_visible", oyun, ok(true)},
      {"plugin:window|is_enabled", oyun, ok(true)},
      {"plugin:window|is_always_on_top", oyun, ok(false)},
      {"plugin:window|activity_name", oyun,
       err("plugin:window|activity_name is not supported on this platform")},
      {"plugin:window|scene_identifier", oyun,
       err("plugin:window|scene_identifier is not supported on this platform")},
  };
}

// A menu built item by item, shown as the window's menu bar and as a popup; the default menu
// as the application's menu.
std::vector<Row> menu_rows() {
  const auto item = [](const char* kind, json options) {
    return json{{"kind", kind}, {"options", std::move(options)}};
  };
  const auto on = [](const char* rid, json value) {
    return json{{"rid", rid}, {"value", std::move(value)}};
  };
  const json menu = {{"rid", "$menu"}};
  return {
      {"plugin:menu|new", {{"kind", "Menu"}}, a_reference(), "menu"},
      {"plugin:menu|new", item("MenuItem", {{"id", "bir"}, {"text", "Bir"}}), a_reference("bir"),
       "item"},
      {"plugin:menu|new", item("Check", {{"id", "iki"}, {"text", "Iki"}}), a_reference("iki"),
       "check"},
      {"plugin:menu|new", item("Icon", {{"id", "uc"}, {"text", "Uc"}, {"icon", "$image"}}),
       a_reference("uc"), "icon"},
      {"plugin:menu|create_default", {}, a_reference(), "default"},
      {"plugin:menu|items", {{"rid", "$default"}}, checked([](const json& v, const Saved&) {
         std::vector<json> kinds;
         for (const auto& entry : v) kinds.push_back(entry[1]);
         return kinds == std::vector<json>(5, "Submenu") ? "" : "not five submenus";
       })},
      {"plugin:menu|set_as_app_menu", {{"rid", "$default"}}, ok(nullptr)},
      {"plugin:qmtable|bar", {}, ok(default_menu_bar())},
      {"plugin:menu|append", {{"rid", "$menu"}, {"items", {"$item"}}}, ok(nullptr)},
      {"plugin:menu|prepend", {{"rid", "$menu"}, {"items", {"$check"}}}, ok(nullptr)},
      {"plugin:menu|insert",
       {{"rid", "$menu"}, {"items", {"$icon"}}, {"position", 1}},
       ok(nullptr)},
      {"plugin:menu|items", menu,
       ok(json::array({json::array({"$check", "Check"}), json::array({"$icon", "Icon"}),
                       json::array({"$item", "MenuItem"})}))},
      // The window's own menu replaces none and shows over the application's.
      {"plugin:menu|set_as_window_menu", menu, ok(nullptr)},
      {"plugin:qmtable|bar",
       {},
       ok(json::parse(
           R"([{"text": "Iki", "checked": false}, {"text": "Uc", "icon": true}, {"text": "Bir"}])"))},
      {"plugin:menu|get", {{"rid", "$menu"}, {"id", "bir"}}, ok({"$item", "MenuItem"})},
      {"plugin:menu|get", {{"rid", "$menu"}, {"id", "yok"}}, ok(nullptr)},
      {"plugin:menu|text", {{"rid", "$item"}}, ok("Bir")},
      {"plugin:menu|set_text", on("$item", "Bir!"), ok(nullptr)},
      {"plugin:menu|text", {{"rid", "$item"}}, ok("Bir!")},
      {"plugin:menu|is_enabled", {{"rid", "$item"}}, ok(true)},
      {"plugin:menu|set_enabled", on("$item", false), ok(nullptr)},
      {"plugin:menu|is_enabled", {{"rid", "$item"}}, ok(false)},
      {"plugin:menu|set_accelerator", on("$item", "CmdOrCtrl+B"), ok(nullptr)},
      {"plugin:menu|is_checked", {{"rid", "$check"}}, ok(false)},
      {"plugin:menu|set_checked", on("$check", true), ok(nullptr)},
      {"plugin:menu|is_checked", {{"rid", "$check"}}, ok(true)},
      {"plugin:menu|set_icon", on("$icon", nullptr), ok(nullptr)},
      {"plugin:qmtable|bar",
       {},
       ok(json::parse(R"([{"text": "Iki", "checked": true}, {"text": "Uc"},
                          {"text": "Bir!", "disabled": true, "accel": "<Primary>b"}])"))},
      {"plugin:menu|set_icon", on("$icon", "$png"), ok(nullptr)},
      {"plugin:qmtable|bar", {}, checked([](const json& v, const Saved&) {
         return v.size() == 3 && v[1] == json{{"text", "Uc"}, {"icon", true}} ? ""
                                                                              : "no icon on Uc";
       })},
      {"plugin:menu|remove", {{"rid", "$menu"}, {"item", "$icon"}}, ok(nullptr)},
      {"plugin:menu|items", menu,
       ok(json::array({json::array({"$check", "Check"}), json::array({"$item", "MenuItem"})}))},
      {"plugin:qmtable|bar", {}, ok(json::parse(R"([{"text": "Iki", "checked": true},
                          {"text": "Bir!", "disabled": true, "accel": "<Primary>b"}])"))},
      {"plugin:menu|remove_at", {{"rid", "$menu"}, {"position", 0}}, ok({"$check", "Check"})},
      {"plugin:menu|items", menu, ok(json::array({json::array({"$item", "MenuItem"})}))},
      {"plugin:menu|popup", {{"rid", "$menu"}, {"at", {{"x", 5}, {"y", 5}}}}, ok(nullptr)},
      // Read, then closed as the player's Escape would.
      {"plugin:qmtable|popups",
       {},
       ok(json::parse(R"([[{"text": "Bir!", "disabled": true, "accel": "<Primary>b"}]])")),
       "",
       "v.length > 0"},
      {"plugin:menu|set_as_windows_menu_for_nsapp", menu,
       err("plugin:menu|set_as_windows_menu_for_nsapp is not supported on this platform")},
      {"plugin:menu|set_as_help_menu_for_nsapp", menu,
       err("plugin:menu|set_as_help_menu_for_nsapp is not supported on this platform")},
  };
}

// A tray icon, read back over D-Bus as the desktop's tray reads it.
std::vector<Row> tray_rows(const Paths& paths) {
  const auto on = [](json value) { return json{{"rid", "$tray"}, {"value", std::move(value)}}; };
  // The members of `want` as the desktop reads them; "pixels" > 16 stands for the program's own
  // icon (larger than any the page gives).
  const auto tray_shows = [](json want) {
    return checked([want](const json& v, const Saved&) -> std::string {
      if (!v.is_object()) return "the desktop sees no item: " + v.dump();
      for (const auto& [key, value] : want.items()) {
        const auto seen = v.value(key, json());
        if (value == "> 16" ? !(seen.is_array() && seen.size() > 16) : seen != value) {
          return key + " is not " + value.dump() + ": " + v.dump();
        }
      }
      return "";
    });
  };
  const auto tray_folder = paths.runtime / "com.quillmarrow.game" / "tray";
  const auto own_folder = paths.data / "tepsi";
  return {
      {"plugin:tray|new",
       {{"options",
         {{"id", "tablo"}, {"menu", "$menu"}, {"tooltip", "Quillmarrow"}, {"title", "3"}}}},
       a_reference("tablo"),
       "tray"},
      // The program's own icon, since the page gave none.
      {"plugin:qmtable|tray",
       {},
       tray_shows({{"Id", "com_quillmarrow_game_tablo"},
                   {"Status", "Active"},
                   {"Title", "Quillmarrow"},
                   {"XAyatanaLabel", "3"},
                   {"IconThemePath", tray_folder.string()},
                   {"menu", {"Bir!"}},
                   {"pixels", "> 16"}})},
      {"plugin:tray|get_by_id", {{"id", "tablo"}}, ok("$tray")},
      {"plugin:tray|set_icon", on("$image"), ok(nullptr)},
      {"plugin:tray|set_title", on("4"), ok(nullptr)},
      {"plugin:tray|set_tooltip", on("Quillmarrow!"), ok(nullptr)},
      {"plugin:tray|set_menu", on("$default"), ok(nullptr)},
      {"plugin:tray|set_visible", on(false), ok(nullptr)},
      {"plugin:qmtable|tray",
       {},
       tray_shows({{"Status", "Passive"},
                   {"Title", "Quillmarrow!"},
                   {"XAyatanaLabel", "4"},
                   {"pixels", kRgba},
                   {"menu", {"File", "Edit", "View", "Window", "Help"}}})},
      {"plugin:tray|set_visible", on(true), ok(nullptr)},
      {"plugin:tray|set_icon_with_as_template",
       {{"rid", "$tray"}, {"icon", "$file"}, {"asTemplate", false}},
       ok(nullptr)},
      {"plugin:tray|set_temp_dir_path", on(own_folder.string()), ok(nullptr)},
      {"plugin:qmtable|tray",
       {},
       tray_shows(
           {{"Status", "Active"}, {"pixels", kPixel}, {"IconThemePath", own_folder.string()}})},
      {"plugin:tray|set_temp_dir_path", on(nullptr), ok(nullptr)},
      {"plugin:qmtable|tray",
       {},
       tray_shows({{"pixels", kPixel}, {"IconThemePath", tray_folder.string()}})},
      {"plugin:tray|set_icon_as_template", on(true),
       err("plugin:tray|set_icon_as_template is not supported on this platform")},
      {"plugin:tray|set_show_menu_on_left_click", on(true),
       err("plugin:tray|set_show_menu_on_left_click is not supported on this platform")},
      {"plugin:tray|remove_by_id", {{"id", "tablo"}}, ok(nullptr)},
      {"plugin:tray|get_by_id", {{"id", "tablo"}}, ok(nullptr)},
      {"plugin:resources|close", {{"rid", "$image"}}, ok(nullptr)},
      {"plugin:image|size",
       {{"rid", "$image"}},
       {std::nullopt,
        [](const json& answer, const Saved& s) -> std::string {
          const json want{{"err", "resource id " + s.at("image").dump() + " is invalid"}};
          return answer == want ? "" : "not " + want.dump();
        }}},
  };
}

std::vector<Row> notification_rows() {
  const auto notice = [](int id, const char* title) {
    return json{{"id", id}, {"title", title}, {"body", ""}};
  };
  return {
      {"plugin:notification|is_permission_granted", {}, ok(true)},
      {"plugin:notification|request_permission", {}, ok("granted")},
      {"plugin:notification|permission_state", {}, ok("granted")},
      {"plugin:notification|check_permissions", {}, ok({{"display", "granted"}})},
      {"plugin:notification|create_channel",
       {{"id", "c"}, {"name", "Kanal"}, {"importance", 4}},
       ok(nullptr)},
      {"plugin:notification|list_channels",
       {},
       ok(json::array({{{"id", "c"}, {"name", "Kanal"}, {"importance", 4}}}))},
      {"plugin:notification|register_action_types",
       {{"types", {{{"id", "t"}, {"actions", {{{"id", "a"}, {"title", "A"}}}}}}}},
       ok(nullptr)},
      {"plugin:notification|register_listener",
       {{"event", "actionPerformed"}},
       a_number(),
       "action"},
      {"page|attach", {{"id", "$action"}, {"into", "action"}}, ok(nullptr)},
      {"plugin:notification|notify",
       {{"title", "Bir"}, {"id", 7}, {"actionTypeId", "t"}},
       ok(nullptr)},
      {"plugin:notification|show", {{"title", "Iki"}, {"channelId", "c"}}, ok(nullptr)},
      {"plugin:notification|delete_channel", {{"id", "c"}}, ok(nullptr)},
      {"plugin:notification|list_channels", {}, ok(json::array())},
      {"plugin:notification|batch",
       {{"notifications", {{{"title", "Uc"}, {"channelId", "c"}}}}},
       ok(nullptr)},
      // The channel's importance 4 is the desktop's urgency 2 (critical), while it exists.
      {"plugin:qmtable|notices",
       {},
       ok({{"shown",
            {{{"summary", "Bir"}, {"actions", {"a", "A"}}, {"urgency", -1}},
             {{"summary", "Iki"}, {"actions", json::array()}, {"urgency", 2}},
             {{"summary", "Uc"}, {"actions", json::array()}, {"urgency", -1}}}},
           {"closed", json::array()}})},
      {"plugin:notification|get_active",
       {},
       ok({notice(7, "Bir"), notice(1, "Iki"), notice(2, "Uc")})},
      {"plugin:qmtable|press", {}, ok(nullptr)},
      {"page|seen",
       {{"from", "action"}, {"count", 1}},
       ok(json::array({{{"actionId", "a"}, {"notification", notice(7, "Bir")}}}))},
      {"plugin:notification|remove_active", {{"notifications", {7}}}, ok(nullptr)},
      {"plugin:notification|get_active", {}, ok({notice(1, "Iki"), notice(2, "Uc")})},
      // The service's own id of "Bir" is 1.
      {"plugin:qmtable|notices", {}, member("closed", json::array({1})), "", "v.closed.length > 0"},
      // Nothing is ever scheduled for later: cancelling touches none of the shown ones.
      {"plugin:notification|get_pending", {}, ok(json::array())},
      {"plugin:notification|cancel", {{"notifications", {1}}}, ok(nullptr)},
      {"plugin:notification|get_active", {}, ok({notice(1, "Iki"), notice(2, "Uc")})},
  };
}

std::vector<Row> opener_path_webview_rows(const Paths& paths) {
  const json oyun = {{"label", "oyun"}};
  const auto app_data = (paths.data / "com.quillmarrow.game").string();
  return {
      {"plugin:opener|open_url",
       {{"url", "file:///etc/passwd"}},
       err("Not allowed to open url file:///etc/passwd")},
      {"plugin:opener|reveal_item_in_dir", {{"path", paths.picture.string()}}, ok(nullptr)},
      {"plugin:qmtable|revealed", {}, ok({"file://" + paths.picture.string()})},
      {"plugin:path|resolve_directory", {{"directory", "appData"}}, ok(app_data)},
      {"plugin:path|resolve", {{"paths", {"/a", "b"}}}, ok("/a/b")},
      {"plugin:path|normalize", {{"path", "/a/../b"}}, ok("/b")},
      {"plugin:path|join", {{"paths", {"a", "b"}}}, ok("a/b")},
      {"plugin:path|dirname", {{"path", "/a/b"}}, ok("/a")},
      {"plugin:path|extname", {{"path", "a.txt"}}, ok("txt")},
      {"plugin:path|basename", {{"path", "/a/b"}}, ok("b")},
      {"plugin:path|is_absolute", {{"path", "/a"}}, ok(true)},
      // Below the window's menu bar, filling the rest of the 1200 x 700 window.
      {"plugin:webview|get_all_webviews",
       {},
       ok(json::array({{{"label", "oyun"}, {"windowLabel", "oyun"}}}))},
      {"plugin:qmtable|bar_height", {}, a_number(), "bar_height"},
      {"plugin:webview|webview_position", oyun, ok({{"x", 0}, {"y", "$bar_height"}}), "",
       "v.y === S.bar_height"},
      {"plugin:webview|webview_size", oyun, checked([](const json& v, const Saved& s) {
         const json want{{"width", 1200}, {"height", 700 - s.at("bar_height").get<int>()}};
         return v == want ? "" : "not " + want.dump();
       }),
       "", "v.width === 1200 && v.height === 700 - S.bar_height"},
      {"plugin:webview|internal_toggle_devtools", oyun,
       err("devtools are disabled for this window")},
  };
}

// One call per granted key at least, in an order in which later calls find what earlier ones
// made. "plugin:window|destroy" comes last, from the page itself, and ends the program.
std::vector<Row> table(const Paths& paths, const json& png) {
  std::vector<Row> rows;
  for (auto part : {app_and_event_rows(), image_rows(paths, png), window_rows(), menu_rows(),
                    tray_rows(paths), notification_rows(), opener_path_webview_rows(paths)}) {
    rows.insert(rows.end(), std::make_move_iterator(part.begin()),
                std::make_move_iterator(part.end()));
  }
  return rows;
}

// What the rows read natively ("plugin:qmtable|..."): the desktop's side of each command.
struct Desktop {
  // The process's shared session connection, on which the program publishes its tray items,
  // made before the program runs: made first from a thread of the test while the tray's library
  // makes it from the loop, it sometimes reaches that library unusable (a critical warning from
  // g_dbus_proxy_new, and no item registers).
  qm_test::SharedBus bus;
  const std::string bus_name = bus.name();
  qm_test::FakeWindowManager window_manager;
  qm_test::FakeWatcher tray_watcher;
  webshell::testing::FakeNotificationService notifications{"org.freedesktop.Notifications"};
  webshell::testing::FakeFileManager file_manager{"org.freedesktop.FileManager1"};
};

// The row the page is calling, -1 before the first.
int current_row = -1;

// Runs the rows from the launcher page and hands their answers back; then the page destroys
// its window, which ends the run.
class TableProbe final : public webshell::Plugin {
 public:
  TableProbe(json rows, json& answers, Desktop& desktop)
      : rows_(std::move(rows)), answers_(answers), desktop_(desktop) {}
  std::string_view name() const override { return "qmtable"; }
  std::string page_script() const override {
    return "(() => {\n const rows = " + rows_.dump() +
           ";\n const patience = " + std::to_string(kPatienceMs) + R"js(;
      const K = window.__KABUK__;
      const IPC = window.__KABUK_IPC__;
      if (!K || location.pathname !== '/kabuk.html') return;
      const saved = {};
      const heard = {};
      const fill = (value) => {
        if (typeof value === 'string' && value.startsWith('$')) return saved[value.slice(1)];
        if (Array.isArray(value)) return value.map(fill);
        if (value && typeof value === 'object') {
          return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, fill(v)]));
        }
        return value;
      };
      const pause = () => new Promise((r) => setTimeout(r, 25));
      // "page|attach" keeps the payloads delivered to a listener id; "page|seen" answers them
      // once there are at least `count`.
      async function call(row) {
        const args = fill(row.args);
        if (row.key === 'page|attach') {
          heard[args.into] = heard[args.into] || [];
          IPC.attach(args.id, (message) => heard[args.into].push(message.payload));
          return null;
        }
        if (row.key === 'page|seen') {
          const end = Date.now() + patience;
          while ((heard[args.from] || []).length < args.count && Date.now() < end) await pause();
          return [...(heard[args.from] || [])];  // as they are now
        }
        return K.core.invoke(row.key, args);
      }
      (async () => {
        const answers = [];
        for (const [index, row] of rows.entries()) {
          await K.core.invoke('plugin:qmtable|row', { index: index });
          const end = Date.now() + patience;
          let answer;
          for (;;) {
            try {
              if (row.first) await K.core.invoke(row.first, {});
              const value = await call(row);
              answer = { ok: value === undefined ? null : value };
            } catch (e) {
              answer = { err: typeof e === 'string' ? e : String(e) };
            }
            if (!row.until || Date.now() > end) break;
            let holds = false;
            try {
              holds = 'ok' in answer && new Function('v', 'S', 'return (' + row.until + ');')(answer.ok, saved);
            } catch (e) {}
            if (holds) break;
            await pause();
          }
          if (row.save && 'ok' in answer) {
            saved[row.save] = Array.isArray(answer.ok) ? answer.ok[0] : answer.ok;
          }
          answers.push(answer);
          await K.core.invoke('plugin:qmtable|answer', { answer: answer });
        }
        await K.core.invoke('plugin:qmtable|answers', { answers: answers });
        await K.window.getCurrentWindow().destroy();
      })();
    })();)js";
  }

  bool handle(webshell::Request& request, std::string_view command) override {
    if (command == "row") {
      // The row the page calls now: named when the run does not end in time.
      current_row = std::get<json>(request.payload)["index"].get<int>();
      request.responder.resolve(nullptr);
      return true;
    }
    if (command == "answer") {
      // Kept as they come: a run that ends early still compares what was answered.
      answers_.push_back(std::get<json>(request.payload)["answer"]);
      request.responder.resolve(nullptr);
      return true;
    }
    if (command == "answers") {
      answers_ = std::get<json>(request.payload)["answers"];
      request.responder.resolve(nullptr);
      return true;
    }
    if (command == "tray") {
      // Read on a thread of its own: the item is served by this thread's loop.
      std::thread([this, responder = request.responder] {
        const auto items =
            desktop_.tray_watcher.items(desktop_.bus_name, std::chrono::milliseconds(kPatienceMs));
        responder.resolve(items.empty() ? json("no item registered")
                                        : qm_test::read_item(items.back()));
      }).detach();
      return true;
    }
    json answer;
    auto window = request.app.window("oyun");
    if (!window) return false;
    base::Result<void> done = {};
    if (command == "manage") {
      done = window->with_webview([&](WebKitWebView* view) {
        GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
        desktop_.window_manager.manage(GDK_WINDOW_XID(gtk_widget_get_window(toplevel)));
      });
    } else if (command == "wm") {
      answer = {{"requests", desktop_.window_manager.requests()},
                {"urgent", desktop_.window_manager.urgent()},
                {"decorated", desktop_.window_manager.decorated()}};
    } else if (command == "focus") {
      desktop_.window_manager.focus();
    } else if (command == "unfocus") {
      desktop_.window_manager.unfocus();
    } else if (command == "pointer") {
      GdkDisplay* display = gdk_display_get_default();
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      answer = {{"x", x}, {"y", y}};
    } else if (command == "bar" || command == "bar_height") {
      done = window->with_webview([&](WebKitWebView* view) {
        GtkWidget* bar = qm_test::menu_bar_of(view);
        if (command == "bar") {
          answer = bar ? qm_test::menu_shell_json(bar) : json();
        } else {
          answer =
              bar ? gtk_widget_get_allocated_height(bar) * gtk_widget_get_scale_factor(bar) : 0;
        }
      });
    } else if (command == "popups") {
      done = window->with_webview([&](WebKitWebView* view) {
        answer = qm_test::shown_popups(view);
        GList* menus = gtk_menu_get_for_attach_widget(gtk_widget_get_toplevel(GTK_WIDGET(view)));
        for (GList* m = menus; m; m = m->next) gtk_menu_shell_deactivate(GTK_MENU_SHELL(m->data));
      });
    } else if (command == "notices") {
      json shown = json::array();
      for (const auto& call : desktop_.notifications.calls) {
        shown.push_back(
            {{"summary", call.summary}, {"actions", call.action_list}, {"urgency", call.urgency}});
      }
      answer = {{"shown", shown}, {"closed", desktop_.notifications.closed}};
    } else if (command == "press") {
      desktop_.notifications.press(1, "a");
    } else if (command == "revealed") {
      answer = desktop_.file_manager.shown;
    } else {
      return false;
    }
    if (done) {
      request.responder.resolve(answer);
    } else {
      request.responder.reject(done.error());
    }
    return true;
  }

 private:
  json rows_;
  json& answers_;
  Desktop& desktop_;
};

// What GDK tells this process of the display the window was on, as the rows' checks read it.
void display_facts(Saved& saved) {
  GdkDisplay* display = gdk_display_get_default();
  ASSERT_NE(display, nullptr);
  json monitors = json::array();
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) monitors.push_back(monitor_json(i));
  ASSERT_FALSE(monitors.empty());
  saved["gdk_monitors"] = monitors;
  saved["gdk_primary"] = monitors[0];
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    if (gdk_display_get_monitor(display, i) == gdk_display_get_primary_monitor(display)) {
      saved["gdk_primary"] = monitors[i];
    }
  }
  GdkMonitor* at_10 = gdk_display_get_monitor_at_point(display, 10, 10);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    if (gdk_display_get_monitor(display, i) == at_10) saved["gdk_monitor_at_10"] = monitors[i];
  }
  // The window stood at (30, 40), 1200 x 700 pixels.
  GdkMonitor* window_monitor = gdk_display_get_monitor_at_point(display, 30 + 600, 40 + 350);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    if (gdk_display_get_monitor(display, i) == window_monitor) {
      saved["gdk_window_monitor"] = monitors[i];
      saved["gdk_scale"] = static_cast<double>(gdk_monitor_get_scale_factor(window_monitor));
    }
  }
}

// Each answer against its row, in order: a row's saved value is there for the rows after it.
void compare(const std::vector<Row>& rows, const json& answers, Saved saved) {
  for (std::size_t i = 0; i < rows.size() && i < answers.size(); ++i) {
    const auto& row = rows[i];
    const auto& answer = answers[i];
    if (!row.save.empty() && answer.contains("ok")) {
      const auto& value = answer["ok"];
      saved[row.save] = value.is_array() && !value.empty() ? value[0] : value;
    }
    SCOPED_TRACE("row " + std::to_string(i) + ": " + row.key + " " + row.args.dump());
    if (row.expect.exact) {
      EXPECT_EQ(answer, fill(*row.expect.exact, saved));
    } else {
      const auto fault = row.expect.check(answer, saved);
      EXPECT_EQ(fault, "") << answer;
    }
  }
}

TEST(GrantedCommands, EveryGrantedKeyDoesWhatItSays) {
  qm_test::TempDir data;
  setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  static qm_test::TempDir runtime;
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  const Paths paths{data.path(), runtime.path(), data.path() / "simge.png"};
  {
    const guchar pixels[] = {1, 2, 3, 255};
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, TRUE, 8, 1, 1, 4, nullptr, nullptr);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, paths.picture.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
  }
  std::ifstream in(paths.picture, std::ios::binary);
  const std::string png_text{std::istreambuf_iterator<char>(in), {}};
  const json png(std::vector<unsigned char>(png_text.begin(), png_text.end()));

  const auto rows = table(paths, png);
  std::set<std::string> covered{"plugin:window|destroy"};
  json wire = json::array();
  for (const auto& row : rows) {
    if (row.key.starts_with("plugin:") && !row.key.starts_with("plugin:qmtable|")) {
      covered.insert(row.key);
    }
    wire.push_back({{"key", row.key},
                    {"args", row.args},
                    {"save", row.save},
                    {"until", row.until},
                    {"first", row.first}});
  }
  std::set<std::string> granted;
  for (const auto& [key, grants] : app::resolved_command_table().allowed) granted.insert(key);
  ASSERT_EQ(granted.size(), 116u);
  EXPECT_EQ(covered, granted) << "the table calls every granted key, and only those";

  auto startup = app::configure_application();
  Saved saved{{"config_version", startup.config.version}};
  json answers;
  {
    Desktop desktop;
    startup.builder.plugin(std::make_unique<TableProbe>(wire, answers, desktop));
    startup.builder.keep_process();
    startup.builder.access_check(
        [check = app::make_access_check()](
            std::string_view key, const webshell::CallOrigin& origin) -> base::Result<void> {
          if (key.starts_with("plugin:qmtable|")) return {};
          return check(key, origin);
        });
    // A row waits for its effect as long as this: a row whose effect never comes ends the run
    // here, named, after the answers that came before it are compared.
    struct Early {
      const std::vector<Row>& rows;
      const json& answers;
      const Saved& saved;
    } early{rows, answers, saved};
    const guint limit = g_timeout_add_seconds(
        qm_test::patience().count(),
        [](gpointer data) -> gboolean {
          const auto& run = *static_cast<const Early*>(data);
          Saved saved = run.saved;
          display_facts(saved);
          compare(run.rows, run.answers, saved);
          const auto row = current_row;
          ADD_FAILURE() << "the page did not finish its calls " << qm_test::within_patience()
                        << "; it was at row " << row << ": "
                        << (row >= 0 && static_cast<std::size_t>(row) < run.rows.size()
                                ? run.rows[row].key + " " + run.rows[row].args.dump()
                                : std::string("none"));
          qm_test::exit_now(1);
        },
        &early);
    // Returns once the page's "destroy" closed the only window.
    auto ran = startup.builder.run(std::move(startup.config));
    g_source_remove(limit);
    // WebKit's helpers may still write into the data folder for a moment: it goes after them.
    qm_test::await_webkit_helpers_gone();
    ASSERT_TRUE(ran.ok()) << ran.error();
  }
  ASSERT_EQ(answers.size(), rows.size()) << answers;

  display_facts(saved);
  compare(rows, answers, saved);
}

}  // namespace
