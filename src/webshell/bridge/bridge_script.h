// Internal: the scripts placed into every frame of the app's own origin.
//
// A message of the bridge is one text: the window's token, a line break, then {cmd, args} as
// JSON; or, for a byte body, {cmd, headers}, a line break and the bytes in base64.
#pragma once

#include <string>
#include <string_view>

#include "webshell/config.h"

namespace webshell {

// Name of the script message handler the bridge posts its calls to.
inline constexpr const char* kMessageHandlerName = "__kabuk_ipc";
// The bridge's report that a frame of the app's origin saw the player press a button, a key or
// the screen (see hand_over_gate.h). No command of that name reaches any handler.
inline constexpr const char* kPressReport = "__kabuk_press";

// The core bridge (window.__KABUK__) for one window, with its boot values: the window label,
// the app's scheme, the per-process token every message carries, and the longest message.
std::string core_bridge_script(const AppConfig& config, std::string_view label,
                               std::string_view token);

}  // namespace webshell
