/*
 * Builds the framework's own plugins in a fixed order, which is also the order in which their page
 * scripts are injected.
 */
#include "webshell/plugins/core_plugins.h"

#include "webshell/plugins/menu/menu_plugin.h"
#include "webshell/plugins/tray/tray_plugin.h"

namespace webshell {

std::vector<std::unique_ptr<Plugin>> make_core_plugins() {
  std::vector<std::unique_ptr<Plugin>> plugins;
  plugins.push_back(make_app_plugin());
  plugins.push_back(make_event_plugin());
  plugins.push_back(make_window_plugin());
  plugins.push_back(make_webview_plugin());
  plugins.push_back(make_path_plugin());
  plugins.push_back(make_image_plugin());
  plugins.push_back(make_resources_plugin());
  // Tray icons show the menus the pages build.
  auto menus = std::make_shared<MenuHub>();
  // Both plugins must get the same hub, or the tray could not find menus made through the menu
  // plugin.
  plugins.push_back(make_menu_plugin(menus));
  plugins.push_back(make_tray_plugin(menus));
  return plugins;
}

}  // namespace webshell
