// Internal to the window plugin: its commands. Commands that act on a window take its label
// under `label` first and answer "window not found" when it is not open; the others (monitors,
// cursor, the list of windows) need none. Positions and sizes are physical pixels.
#pragma once

#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "webshell/bridge/request.h"
#include "webshell/native_window.h"
#include "webshell/plugins/plugin_command.h"

namespace webshell {

using WindowAnswer = base::Result<nlohmann::ordered_json>;

// The read-only queries. Main thread.
std::span<const PluginCommand<>> window_queries();

// {x, y} and {width, height}, in this order.
nlohmann::ordered_json position_json(int x, int y);
nlohmann::ordered_json size_json(int width, int height);
nlohmann::ordered_json monitor_json(const Monitor& monitor);

}  // namespace webshell
