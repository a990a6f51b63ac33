// "plugin:tray|...": tray icons. An icon is named by its resource id `rid`; setters take `value`.
//   new {options?: {id, icon, menu, tooltip, title, tempDirPath}} -> [rid, id]
//   get_by_id {id} -> rid or null; remove_by_id {id} (nothing when there is no such icon)
//   set_icon {rid, value: image | null}: an image resource id, a path or image bytes; null shows
//     the application's default window icon
//   set_icon_with_as_template {rid, icon, asTemplate}: the icon; template images are macOS's own
//     way of tinting, here the icon shows as given
//   set_menu {rid, value: menu rid | null}; set_tooltip {rid, value}: the item's title, which the
//     desktop shows on hover; set_title {rid, value}: the text beside the icon;
//   set_visible {rid, value}; set_temp_dir_path {rid, value}: the folder the icon's picture files
//     are written to (the desktop reads the picture from a file), by default
//     $XDG_RUNTIME_DIR/<identifier>/tray
// The item is published on the session bus as org.kde.StatusNotifierItem when the desktop runs
// an org.kde.StatusNotifierWatcher; a menu is always attached (an empty one at first), since
// the desktop opens it on a click.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cerrno>
#include <filesystem>

#include "webshell/app_state.h"
#include "webshell/plugins/args.h"
#include "webshell/plugins/image/image_data.h"
#include "webshell/plugins/menu/menu_gtk.h"
#include "webshell/plugins/tray/tray_plugin.h"

namespace webshell {

namespace embedded {
extern const std::string_view tray_js;
}

namespace {

namespace fs = std::filesystem;

// Bus object paths allow letters, digits and "_" only.
std::string bus_safe(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out += ok ? c : '_';
  }
  return out;
}

struct TrayIcon final : Resource {
  std::string id;
  AppIndicator* indicator = nullptr;
  std::shared_ptr<MenuNode> menu;
  fs::path folder;      // where its picture files go
  fs::path icon_file;   // the picture shown now, empty for none
  unsigned serial = 0;  // desktops cache a picture by its name: each change gets a new one
  std::optional<ImageData> icon;
  std::shared_ptr<MenuHub> hub;
  std::uint64_t watch = 0;

  ~TrayIcon() override {
    if (hub && watch) hub->unwatch(watch);
    std::error_code error;
    if (!icon_file.empty()) fs::remove(icon_file, error);
    if (indicator) {
      app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator);
    }
  }
};

using Tray = std::shared_ptr<TrayIcon>;

// Without a tray on the bus the library shows a status icon of its own, and before each picture
// it looks for the indicator's folder in the default icon theme's search path with a loop that,
// when the folder is missing, runs past the end of the path list (a read of freed or unmapped
// memory). With the folder already in the list, as the same text, the loop finds it and stops
// in bounds.
void add_to_icon_search_path(const fs::path& folder) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (!theme) return;
  gchar** paths = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &paths, &count);
  bool present = false;
  for (gint i = 0; i < count && !present; ++i) present = folder.native() == paths[i];
  g_strfreev(paths);
  if (!present) gtk_icon_theme_append_search_path(theme, folder.c_str());
}

// Writes the picture under a new name and shows it; the old file goes.
base::Result<void> show_icon(TrayIcon& tray) {
  if (!tray.icon) return {};
  // Missing folders are made private to the user; a folder that exists keeps its mode.
  if (g_mkdir_with_parents(tray.folder.c_str(), 0700) != 0) {
    return base::err("cannot create " + tray.folder.string() + ": " + g_strerror(errno));
  }
  std::error_code error;
  const std::string name = bus_safe(tray.id) + "-" + std::to_string(++tray.serial);
  const fs::path file = tray.folder / (name + ".png");
  if (auto saved = save_png(*tray.icon, file); !saved) return saved;
  add_to_icon_search_path(tray.folder);
  app_indicator_set_icon_theme_path(tray.indicator, tray.folder.c_str());
  app_indicator_set_icon_full(tray.indicator, name.c_str(), tray.id.c_str());
  if (!tray.icon_file.empty() && tray.icon_file != file) fs::remove(tray.icon_file, error);
  tray.icon_file = file;
  return {};
}

void show_menu(const std::shared_ptr<AppState>& state, TrayIcon& tray) {
  // Predefined items of a tray menu act on the first window.
  const std::string label = state->windows.empty() ? "" : state->windows.begin()->first;
  GtkWidget* menu =
      tray.menu ? build_gtk_menu(tray.menu, MenuContext{state, label}) : gtk_menu_new();
  gtk_widget_show_all(menu);
  app_indicator_set_menu(tray.indicator, GTK_MENU(menu));
}

std::optional<ImageData> default_icon(const AppConfig& config) {
  if (!config.default_window_icon) return std::nullopt;
  const auto& icon = *config.default_window_icon;
  auto image = image_from_rgba(icon.rgba, icon.width, icon.height);
  if (!image) return std::nullopt;
  return std::move(*image);
}

fs::path default_folder(const AppConfig& config) {
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  const fs::path base =
      runtime && runtime[0] == '/' ? fs::path(runtime) : fs::path(g_get_user_cache_dir());
  return base / config.identifier / "tray";
}

class TrayPlugin final : public Plugin {
 public:
  explicit TrayPlugin(std::shared_ptr<MenuHub> hub) : hub_(std::move(hub)) {}
  std::string_view name() const override { return "tray"; }
  std::string page_script() const override { return page_part(embedded::tray_js); }

  bool handle(Request& request, std::string_view command) override {
    struct Entry {
      std::string_view name;
      void (TrayPlugin::*run)(Request&);
    };
    static constexpr Entry kCommands[] = {
        {"new", &TrayPlugin::create},
        {"get_by_id", &TrayPlugin::get_by_id},
        {"remove_by_id", &TrayPlugin::remove_by_id},
        {"set_icon", &TrayPlugin::set_icon},
        {"set_icon_with_as_template", &TrayPlugin::set_icon_with_as_template},
        {"set_menu", &TrayPlugin::set_menu},
        {"set_tooltip", &TrayPlugin::set_tooltip},
        {"set_title", &TrayPlugin::set_title},
        {"set_visible", &TrayPlugin::set_visible},
        {"set_temp_dir_path", &TrayPlugin::set_temp_dir_path},
        {"set_icon_as_template", &TrayPlugin::unsupported},
        {"set_show_menu_on_left_click", &TrayPlugin::unsupported},
    };
    const auto* entry = find_command(kCommands, command);
    if (entry) (this->*entry->run)(request);
    return entry != nullptr;
  }

 private:
  base::Result<std::shared_ptr<MenuNode>> menu_argument(const Request& request,
                                                        std::string_view key,
                                                        const nlohmann::json& value) {
    if (value.is_null()) return std::shared_ptr<MenuNode>();
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > UINT32_MAX) {
      return invalid_type(request, key, value, "a menu resource id or null");
    }
    const auto rid = static_cast<std::uint32_t>(value.get<std::uint64_t>());
    auto menu = std::dynamic_pointer_cast<MenuNode>(resources_of(request).get(rid));
    if (!menu || !menu->holds_items()) {
      return base::err("resource id " + std::to_string(rid) + " is not a menu");
    }
    return menu;
  }

  void create(Request& request) {
    const auto options = find_arg(request, "options").value_or(nlohmann::json::object());
    if (!options.is_object()) {
      return request.responder.reject(invalid_type(request, "options", options, "a map").message);
    }
    const auto text = [&](const char* member) -> base::Result<std::optional<std::string>> {
      const auto found = options.find(member);
      if (found == options.end() || found->is_null()) return std::optional<std::string>();
      if (!found->is_string()) return invalid_type(request, "options", *found, "a string");
      return std::optional<std::string>(found->get<std::string>());
    };
    auto id = text("id");
    auto tooltip = text("tooltip");
    auto title = text("title");
    auto folder = text("tempDirPath");
    for (const auto* given : {&id, &tooltip, &title, &folder}) {
      if (!*given) return request.responder.reject(given->error());
    }
    const AppConfig& config = request.app.config();
    auto tray = std::make_shared<TrayIcon>();
    tray->id = id->value_or("");
    if (tray->id.empty()) tray->id = "tray-" + std::to_string(++count_);
    if (trays_.contains(tray->id)) {
      return request.responder.reject("a tray icon with the id " + tray->id + " exists");
    }
    if (*folder && !is_absolute(**folder)) {
      return request.responder.reject(
          invalid_args("options", request.name, "`tempDirPath` is an absolute path"));
    }
    tray->folder = *folder ? fs::path(**folder) : default_folder(config);
    if (const auto icon = options.find("icon"); icon != options.end() && !icon->is_null()) {
      auto image = image_argument(request, "options", *icon);
      if (!image) return request.responder.reject(image.error());
      tray->icon = std::move(*image);
    } else {
      tray->icon = default_icon(config);
    }
    if (const auto menu = options.find("menu"); menu != options.end()) {
      auto node = menu_argument(request, "options", *menu);
      if (!node) return request.responder.reject(node.error());
      tray->menu = *node;
    }
    tray->indicator = app_indicator_new(bus_safe(config.identifier + "_" + tray->id).c_str(), "",
                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_title(tray->indicator, tooltip->value_or(config.product_name).c_str());
    if (*title) app_indicator_set_label(tray->indicator, (*title)->c_str(), "");
    if (auto shown = show_icon(*tray); !shown) return request.responder.reject(shown.error());
    auto state = request.app.state();
    show_menu(state, *tray);
    std::weak_ptr<TrayIcon> weak = tray;
    std::weak_ptr<AppState> weak_state = state;
    tray->hub = hub_;
    tray->watch = hub_->watch([weak, weak_state] {
      auto tray = weak.lock();
      auto state = weak_state.lock();
      if (tray && state && tray->menu) show_menu(state, *tray);
    });
    app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
    trays_[tray->id] = tray;
    const auto rid = resources_of(request).add(tray);
    request.responder.resolve(nlohmann::ordered_json::array({rid, tray->id}));
  }

  static bool is_absolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

  void get_by_id(Request& request) {
    auto id = take_string(request, "id");
    if (!id) return request.responder.reject(id.error());
    const auto found = trays_.find(*id);
    if (found == trays_.end()) return request.responder.resolve(nullptr);
    auto& table = resources_of(request);
    // A page that closed its id gets a new one.
    if (table.get(found->second->rid) != found->second) table.add(found->second);
    request.responder.resolve(found->second->rid);
  }

  void remove_by_id(Request& request) {
    auto id = take_string(request, "id");
    if (!id) return request.responder.reject(id.error());
    if (const auto found = trays_.find(*id); found != trays_.end()) {
      auto& table = resources_of(request);
      if (table.get(found->second->rid) == found->second) table.remove(found->second->rid);
      trays_.erase(found);
    }
    request.responder.resolve(nullptr);
  }

  static base::Result<Tray> take_tray(const Request& request) {
    return take_resource<TrayIcon>(request, "a tray icon");
  }

  void set_icon_from(Request& request, std::string_view key) {
    auto tray = take_tray(request);
    if (!tray) return request.responder.reject(tray.error());
    auto value = take_value(request, key);
    if (!value) return request.responder.reject(value.error());
    if (value->is_null()) {
      (*tray)->icon = default_icon(request.app.config());
    } else {
      auto image = image_argument(request, key, *value);
      if (!image) return request.responder.reject(image.error());
      (*tray)->icon = std::move(*image);
    }
    if (auto shown = show_icon(**tray); !shown) return request.responder.reject(shown.error());
    request.responder.resolve(nullptr);
  }

  void set_icon(Request& request) { set_icon_from(request, "value"); }

  void set_icon_with_as_template(Request& request) {
    auto as_template = take_bool(request, "asTemplate");
    if (!as_template) return request.responder.reject(as_template.error());
    set_icon_from(request, "icon");
  }

  void set_menu(Request& request) {
    auto tray = take_tray(request);
    if (!tray) return request.responder.reject(tray.error());
    auto value = take_value(request, "value");
    if (!value) return request.responder.reject(value.error());
    auto menu = menu_argument(request, "value", *value);
    if (!menu) return request.responder.reject(menu.error());
    (*tray)->menu = *menu;
    show_menu(request.app.state(), **tray);
    request.responder.resolve(nullptr);
  }

  void set_tooltip(Request& request) {
    auto tray = take_tray(request);
    if (!tray) return request.responder.reject(tray.error());
    auto text = take_optional_string(request, "value");
    if (!text) return request.responder.reject(text.error());
    app_indicator_set_title((*tray)->indicator,
                            text->value_or(request.app.config().product_name).c_str());
    request.responder.resolve(nullptr);
  }

  void set_title(Request& request) {
    auto tray = take_tray(request);
    if (!tray) return request.responder.reject(tray.error());
    auto text = take_optional_string(request, "value");
    if (!text) return request.responder.reject(text.error());
    app_indicator_set_label((*tray)->indicator, text->value_or("").c_str(), "");
    request.responder.resolve(nullptr);
  }

  void set_visible(Request& request) {
    auto tray = take_tray(request);
    if (!tray) return request.responder.reject(tray.error());
    auto visible = take_bool(request, "value");
    if (!visible) return request.responder.reject(visible.error());
    app_indicator_set_status((*tray)->indicator,
                             *visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    request.responder.resolve(nullptr);
  }

  void set_temp_dir_path(Request& request) {
    auto tray = take_tray(request);
    if (!tray) return request.responder.reject(tray.error());
    auto path = take_optional_string(request, "value");
    if (!path) return request.responder.reject(path.error());
    if (*path && !is_absolute(**path)) {
      return request.responder.reject(
          invalid_args("value", request.name, "expected an absolute path or null"));
    }
    (*tray)->folder = *path ? fs::path(**path) : default_folder(request.app.config());
    if (auto shown = show_icon(**tray); !shown) return request.responder.reject(shown.error());
    request.responder.resolve(nullptr);
  }

  // macOS's template icons, and a left click that does not open the menu: a desktop tray
  // opens an item's menu on any click, and has no template images.
  void unsupported(Request& request) { request.responder.reject(not_supported_text(request.name)); }

  std::shared_ptr<MenuHub> hub_;
  std::map<std::string, Tray> trays_;
  unsigned count_ = 0;
};

}  // namespace

std::unique_ptr<Plugin> make_tray_plugin(std::shared_ptr<MenuHub> hub) {
  return std::make_unique<TrayPlugin>(std::move(hub));
}

}  // namespace webshell
