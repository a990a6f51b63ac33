// Argument readers shared by the framework's plugins, worded as the takers of bridge/request.h,
// and the command tables the plugins dispatch through.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "webshell/bridge/request.h"

namespace webshell {

// The value under `key`, or none when it is absent or null.
std::optional<nlohmann::json> find_arg(const Request& request, std::string_view key);
base::Result<std::optional<std::string>> take_optional_string(const Request& request,
                                                              std::string_view key);
base::Result<std::optional<bool>> take_optional_bool(const Request& request, std::string_view key);
// A resource id: a whole number 1 .. 2^32-1.
base::Result<std::uint32_t> take_rid(const Request& request, std::string_view key = "rid");
base::Result<double> take_number(const Request& request, std::string_view key);
base::Result<std::vector<std::string>> take_strings(const Request& request, std::string_view key);

// Whole physical pixels. A point may lie anywhere; a size is at least 1 x 1.
struct Point {
  int x = 0, y = 0;
};
struct Extent {
  int width = 0, height = 0;
};
base::Result<Point> take_point(const Request& request, std::string_view key);
base::Result<Extent> take_extent(const Request& request, std::string_view key);
// The same checks on a value already taken (an option inside an object).
base::Result<Point> point_from(const Request& request, std::string_view key,
                               const nlohmann::json& value);

// "<key> is not supported on this platform": the answer of a command that only another
// platform carries out.
std::string not_supported_text(std::string_view command_key);

// One command of a plugin. `run` answers through the request's responder.
struct Command {
  std::string_view name;
  void (*run)(Request& request);
};
// The entry named `command` in a plugin's table of commands (any entries with a `name`), or
// null when the table has none.
template <class Table>
auto find_command(const Table& table, std::string_view command) -> decltype(&*std::begin(table)) {
  for (const auto& entry : table) {
    if (entry.name == command) return &entry;
  }
  return nullptr;
}
// Runs the command named `command` from `table`; false when the table has none.
bool run_command(std::span<const Command> table, Request& request, std::string_view command);

// A plugin's page script: `body` run as the body of a function, so that it may return early.
std::string page_part(std::string_view body);

// Answers a finished result: resolve with its value, or reject with its text.
void answer(const Request& request, base::Result<nlohmann::ordered_json> result);

}  // namespace webshell
