// The menu plugin ("menu"), sharing its menus with the tray through `hub`.
#pragma once

#include <memory>

#include "webshell/plugin.h"
#include "webshell/plugins/menu/menu_model.h"

namespace webshell {

std::unique_ptr<Plugin> make_menu_plugin(std::shared_ptr<MenuHub> hub);

}  // namespace webshell
