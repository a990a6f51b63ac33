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

#include "base/ascii.h"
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
  for (const char c : text) out += base::ascii_is_alnum(c) ? c : '_';
  return out;
}

struct TrayIcon final : Resource {
  static constexpr std::string_view what = "a tray icon";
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

// The menu of a tray icon: a menu or submenu resource, or null for none.
struct TrayMenu {
  std::shared_ptr<MenuNode> menu;
};

// The folder of a tray icon's picture files: an absolute path.
struct TempDir {
  std::string path;
};

bool is_absolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

base::Result<TempDir> temp_dir(const Request& request, std::string_view key, std::string path) {
  if (!is_absolute(path)) {
    return base::err(invalid_args(key, request.name, "expected an absolute path or null"));
  }
  return TempDir{std::move(path)};
}

}  // namespace

template <>
struct ArgKind<TrayMenu> {
  static base::Result<TrayMenu> read(const Request& request, std::string_view key,
                                     const nlohmann::json& value) {
    if (value.is_null()) return TrayMenu{};
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > UINT32_MAX) {
      return invalid_type(request, key, value, "a menu resource id or null");
    }
    const auto rid = static_cast<std::uint32_t>(value.get<std::uint64_t>());
    auto menu = std::dynamic_pointer_cast<MenuNode>(resources_of(request).get(rid));
    if (!menu || !menu->holds_items()) {
      return base::err("resource id " + std::to_string(rid) + " is not a menu");
    }
    return TrayMenu{std::move(menu)};
  }
};

template <>
struct ArgKind<TempDir> : RefinedKind<std::string, temp_dir> {};

namespace {

// The options of a new icon; each one absent or null takes its default.
struct TrayOptions {
  std::optional<std::string> id;
  std::optional<ImageData> icon;
  std::optional<TrayMenu> menu;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  std::optional<TempDir> folder;
};

}  // namespace

template <>
struct ArgRecord<TrayOptions> {
  static constexpr std::string_view expected = "a map";
  static constexpr auto fields = std::tuple{
      arg_field("id", &TrayOptions::id),       arg_field("icon", &TrayOptions::icon),
      arg_field("menu", &TrayOptions::menu),   arg_field("tooltip", &TrayOptions::tooltip),
      arg_field("title", &TrayOptions::title), arg_field("tempDirPath", &TrayOptions::folder),
  };
};

namespace {

class TrayPlugin final : public Plugin {
 public:
  explicit TrayPlugin(std::shared_ptr<MenuHub> hub) : hub_(std::move(hub)) {}
  std::string_view name() const override { return "tray"; }
  std::string page_script() const override { return page_part("tray", embedded::tray_js); }

  bool handle(Request& request, std::string_view command) override {
    return run_command(kCommands, request, command, *this);
  }

 private:
  base::Result<nlohmann::ordered_json> create(const Request& request,
                                              std::optional<TrayOptions> given) {
    TrayOptions options = given ? std::move(*given) : TrayOptions{};
    const AppConfig& config = request.app.config();
    auto tray = std::make_shared<TrayIcon>();
    tray->id = options.id.value_or("");
    if (tray->id.empty()) tray->id = "tray-" + std::to_string(++count_);
    if (trays_.contains(tray->id)) {
      return base::err("a tray icon with the id " + tray->id + " exists");
    }
    tray->folder = options.folder ? fs::path(options.folder->path) : default_folder(config);
    tray->icon = options.icon ? std::move(options.icon) : default_icon(config);
    if (options.menu) tray->menu = options.menu->menu;
    tray->indicator = app_indicator_new(bus_safe(config.identifier + "_" + tray->id).c_str(), "",
                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_title(tray->indicator, options.tooltip.value_or(config.product_name).c_str());
    if (options.title) app_indicator_set_label(tray->indicator, options.title->c_str(), "");
    if (auto shown = show_icon(*tray); !shown) return std::move(shown).take_error();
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
    return nlohmann::ordered_json::array({rid, tray->id});
  }

  // The icon's resource id, or null when there is none.
  nlohmann::ordered_json get_by_id(const Request& request, const std::string& id) {
    const auto found = trays_.find(id);
    if (found == trays_.end()) return nullptr;
    auto& table = resources_of(request);
    // A page that closed its id gets a new one.
    if (table.get(found->second->rid) != found->second) table.add(found->second);
    return found->second->rid;
  }

  base::Result<void> remove_by_id(const Request& request, const std::string& id) {
    if (const auto found = trays_.find(id); found != trays_.end()) {
      auto& table = resources_of(request);
      if (table.get(found->second->rid) == found->second) table.remove(found->second->rid);
      trays_.erase(found);
    }
    return {};
  }

  // null shows the application's default window icon.
  base::Result<void> set_icon(const Request& request, const Tray& tray, OrNull<ImageData> icon) {
    tray->icon = icon.value ? std::move(icon.value) : default_icon(request.app.config());
    return show_icon(*tray);
  }

  // Template images are macOS's own way of tinting; here the icon shows as given.
  base::Result<void> set_icon_with_as_template(const Request& request, bool, const Tray& tray,
                                               OrNull<ImageData> icon) {
    return set_icon(request, tray, std::move(icon));
  }

  base::Result<void> set_menu(const Request& request, const Tray& tray, const TrayMenu& menu) {
    tray->menu = menu.menu;
    show_menu(request.app.state(), *tray);
    return {};
  }

  base::Result<void> set_tooltip(const Request& request, const Tray& tray,
                                 const std::optional<std::string>& text) {
    app_indicator_set_title(tray->indicator,
                            text.value_or(request.app.config().product_name).c_str());
    return {};
  }

  base::Result<void> set_title(const Tray& tray, const std::optional<std::string>& text) {
    app_indicator_set_label(tray->indicator, text.value_or("").c_str(), "");
    return {};
  }

  base::Result<void> set_visible(const Tray& tray, bool visible) {
    app_indicator_set_status(tray->indicator,
                             visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    return {};
  }

  base::Result<void> set_temp_dir_path(const Request& request, const Tray& tray,
                                       const std::optional<TempDir>& folder) {
    tray->folder = folder ? fs::path(folder->path) : default_folder(request.app.config());
    return show_icon(*tray);
  }

  // macOS's template icons, and a left click that does not open the menu: a desktop tray
  // opens an item's menu on any click, and has no template images.
  base::Result<void> unsupported(const Request& request) {
    return base::err(not_supported_text(request.name));
  }

  static constexpr PluginCommand<TrayPlugin> kCommands[] = {
      command<&TrayPlugin::create>("new", "options"),
      command<&TrayPlugin::get_by_id>("get_by_id", "id"),
      command<&TrayPlugin::remove_by_id>("remove_by_id", "id"),
      command<&TrayPlugin::set_icon>("set_icon", "rid", "value"),
      command<&TrayPlugin::set_icon_with_as_template>("set_icon_with_as_template", "asTemplate",
                                                      "rid", "icon"),
      command<&TrayPlugin::set_menu>("set_menu", "rid", "value"),
      command<&TrayPlugin::set_tooltip>("set_tooltip", "rid", "value"),
      command<&TrayPlugin::set_title>("set_title", "rid", "value"),
      command<&TrayPlugin::set_visible>("set_visible", "rid", "value"),
      command<&TrayPlugin::set_temp_dir_path>("set_temp_dir_path", "rid", "value"),
      command<&TrayPlugin::unsupported>("set_icon_as_template"),
      command<&TrayPlugin::unsupported>("set_show_menu_on_left_click"),
  };

  std::shared_ptr<MenuHub> hub_;
  std::map<std::string, Tray> trays_;
  unsigned count_ = 0;
};

}  // namespace

std::unique_ptr<Plugin> make_tray_plugin(std::shared_ptr<MenuHub> hub) {
  return std::make_unique<TrayPlugin>(std::move(hub));
}

}  // namespace webshell
