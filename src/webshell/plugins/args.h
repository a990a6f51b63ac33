// What the framework's plugins share besides their command tables (plugin_command.h): the
// argument kinds of positions, sizes and windows, the answer of a command only another
// platform carries out, and the wrapping of a plugin's page script.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "webshell/bridge/arguments.h"
#include "webshell/bridge/request.h"
#include "webshell/native_window.h"
#include "webshell/plugins/plugin_command.h"

namespace webshell {

// Whole physical pixels. A point may lie anywhere; a size is at least 1 x 1. Any JSON number
// within +-1e9 is taken, rounded to whole pixels.
struct Point {
  int x = 0, y = 0;
};
struct Extent {
  int width = 0, height = 0;
};
template <>
struct ArgKind<Point> {
  static base::Result<Point> read(const Request& request, std::string_view key,
                                  const nlohmann::json& value);
};
template <>
struct ArgKind<Extent> {
  static base::Result<Extent> read(const Request& request, std::string_view key,
                                   const nlohmann::json& value);
};

// An open window of the app, named by its label: "window not found" when none is open under it.
base::Result<NativeWindow*> window_named(const Request& request, std::string_view key,
                                         const std::string& label);
template <>
struct ArgKind<NativeWindow*> : RefinedKind<std::string, window_named> {};

// "<key> is not supported on this platform": the answer of a command that only another
// platform carries out.
std::string not_supported_text(std::string_view command_key);

// A plugin's page script: `body` run as the body of a function of `area`, what the core bridge
// gives the page part of the area `name` (bridge.js: the bridge, `invoke` of the commands of
// `plugin`, by default the area's namesake, and the listener handlers). The function runs only
// where the bridge is and the area is not attached yet. A further parameter of the function
// (`parameter`) takes `argument`, a script expression.
std::string page_part(std::string_view name, std::string_view body, std::string_view plugin = {},
                      std::string_view parameter = {}, std::string_view argument = {});

}  // namespace webshell
