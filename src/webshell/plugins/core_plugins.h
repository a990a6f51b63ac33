// The framework's own plugins, one per area of its page commands. Every application gets them,
// in this order, before the plugins it registers itself.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "webshell/plugin.h"

namespace webshell {

// This framework's own version, as "plugin:app|webshell_version" answers it.
inline constexpr std::string_view kWebshellVersion = "1.0.0";

std::vector<std::unique_ptr<Plugin>> make_core_plugins();

std::unique_ptr<Plugin> make_app_plugin();
std::unique_ptr<Plugin> make_event_plugin();
std::unique_ptr<Plugin> make_window_plugin();
std::unique_ptr<Plugin> make_webview_plugin();
std::unique_ptr<Plugin> make_path_plugin();
std::unique_ptr<Plugin> make_image_plugin();
std::unique_ptr<Plugin> make_resources_plugin();

}  // namespace webshell
