// The tray plugin ("tray"): icons in the desktop's notification area, as StatusNotifierItems
// through the Ayatana AppIndicator library; their menus come from the menu plugin's `hub`.
#pragma once

#include <memory>

#include "webshell/plugin.h"
#include "webshell/plugins/menu/menu_model.h"

namespace webshell {

std::unique_ptr<Plugin> make_tray_plugin(std::shared_ptr<MenuHub> hub);

}  // namespace webshell
