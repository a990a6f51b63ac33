// Internal: the scripts placed into every page of the app's own origin.
#pragma once

#include <string>
#include <string_view>

#include "webshell/config.h"

namespace webshell {

// Name of the script message handler the bridge posts its calls to.
inline constexpr const char* kMessageHandlerName = "__kabuk_ipc";

// The core bridge (window.__KABUK__) for one window, with its boot values: the
// window label, the app's scheme and the per-process token every message carries.
std::string core_bridge_script(const AppConfig& config, std::string_view label,
                               std::string_view token);

}  // namespace webshell
