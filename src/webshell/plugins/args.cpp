#include "webshell/plugins/args.h"

#include <cmath>
#include <limits>

namespace webshell {

std::optional<nlohmann::json> find_arg(const Request& request, std::string_view key) {
  const auto* args = std::get_if<nlohmann::json>(&request.payload);
  if (!args || !args->is_object()) return std::nullopt;
  const auto found = args->find(key);
  if (found == args->end() || found->is_null()) return std::nullopt;
  return *found;
}

base::Result<std::optional<std::string>> take_optional_string(const Request& request,
                                                              std::string_view key) {
  if (!find_arg(request, key)) return std::optional<std::string>();
  auto text = take_string(request, key);
  if (!text) return std::move(text).take_error();
  return std::optional<std::string>(std::move(*text));
}

base::Result<std::optional<bool>> take_optional_bool(const Request& request, std::string_view key) {
  if (!find_arg(request, key)) return std::optional<bool>();
  auto flag = take_bool(request, key);
  if (!flag) return std::move(flag).take_error();
  return std::optional<bool>(*flag);
}

base::Result<std::uint32_t> take_rid(const Request& request, std::string_view key) {
  auto value = take_value(request, key);
  if (!value) return std::move(value).take_error();
  if (value->is_number_unsigned() && value->get<std::uint64_t>() >= 1 &&
      value->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(value->get<std::uint64_t>());
  }
  return invalid_type(request, key, *value, "a resource id (u32)");
}

base::Result<double> take_number(const Request& request, std::string_view key) {
  auto value = take_value(request, key);
  if (!value) return std::move(value).take_error();
  if (!value->is_number()) return invalid_type(request, key, *value, "f64");
  return value->get<double>();
}

base::Result<std::vector<std::string>> take_strings(const Request& request, std::string_view key) {
  auto value = take_value(request, key);
  if (!value) return std::move(value).take_error();
  std::vector<std::string> texts;
  if (value->is_array()) {
    for (const auto& item : *value) {
      if (!item.is_string()) break;
      texts.push_back(item.get<std::string>());
    }
    if (texts.size() == value->size()) return texts;
  }
  return invalid_type(request, key, *value, "a sequence of strings");
}

namespace {

// A coordinate: any JSON number inside the range of int, rounded to whole pixels.
std::optional<int> pixel(const nlohmann::json& object, const char* member) {
  const auto found = object.find(member);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  const double value = std::round(found->get<double>());
  if (!(value >= -1e9 && value <= 1e9)) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

base::Result<Point> point_from(const Request& request, std::string_view key,
                               const nlohmann::json& value) {
  if (value.is_object()) {
    const auto x = pixel(value, "x"), y = pixel(value, "y");
    if (x && y) return Point{*x, *y};
  }
  return base::err(
      invalid_args(key, request.name, "expected a position {x, y} in physical pixels"));
}

base::Result<Point> take_point(const Request& request, std::string_view key) {
  auto value = take_value(request, key);
  if (!value) return std::move(value).take_error();
  return point_from(request, key, *value);
}

base::Result<Extent> take_extent(const Request& request, std::string_view key) {
  auto value = take_value(request, key);
  if (!value) return std::move(value).take_error();
  if (value->is_object()) {
    const auto width = pixel(*value, "width"), height = pixel(*value, "height");
    if (width && height && *width >= 1 && *height >= 1) return Extent{*width, *height};
  }
  return base::err(invalid_args(key, request.name,
                                "expected a size {width, height} of at least 1 x 1 physical "
                                "pixels"));
}

std::string not_supported_text(std::string_view command_key) {
  return std::string(command_key) + " is not supported on this platform";
}

bool run_command(std::span<const Command> table, Request& request, std::string_view command) {
  const Command* entry = find_command(table, command);
  if (entry) entry->run(request);
  return entry != nullptr;
}

std::string page_part(std::string_view body) {
  std::string script = "(function () {\n";
  script += body;
  script += "\n})();\n";
  return script;
}

void answer(const Request& request, base::Result<nlohmann::ordered_json> result) {
  if (result) {
    request.responder.resolve(std::move(*result));
  } else {
    request.responder.reject(result.error());
  }
}

}  // namespace webshell
