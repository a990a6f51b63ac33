/*
 * Turns JSON arguments of page commands into pixel positions, sizes and open windows, and wraps
 * the plugins' page scripts. Both pixel kinds read their members through one helper, so they share
 * its rounding and range; a bad value becomes an error naming the argument and the command.
 */
#include "webshell/plugins/args.h"

#include <cmath>
#include <optional>

#include "webshell/app_state.h"

namespace webshell {

namespace {

// A coordinate: any JSON number inside the range of int, rounded to whole pixels.
std::optional<int> pixel(const nlohmann::json& object, const char* member) {
  const auto found = object.find(member);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  // Rounds halves away from zero: 12.5 gives 13 and -12.5 gives -13.
  const double value = std::round(found->get<double>());
  // Written as a negated range test so that NaN fails too; the bound keeps the cast within int.
  if (!(value >= -1e9 && value <= 1e9)) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

base::Result<Point> ArgKind<Point>::read(const Request& request, std::string_view key,
                                         const nlohmann::json& value) {
  if (value.is_object()) {
    const auto x = pixel(value, "x"), y = pixel(value, "y");
    if (x && y) return Point{*x, *y};
  }
  return base::err(
      invalid_args(key, request.name, "expected a position {x, y} in physical pixels"));
}

base::Result<Extent> ArgKind<Extent>::read(const Request& request, std::string_view key,
                                           const nlohmann::json& value) {
  if (value.is_object()) {
    const auto width = pixel(value, "width"), height = pixel(value, "height");
    // The minimum applies after rounding, so 0.5 is taken as 1 while 0.4 becomes 0 and is refused.
    if (width && height && *width >= 1 && *height >= 1) return Extent{*width, *height};
  }
  return base::err(invalid_args(key, request.name,
                                "expected a size {width, height} of at least 1 x 1 physical "
                                "pixels"));
}

base::Result<NativeWindow*> window_named(const Request& request, std::string_view,
                                         const std::string& label) {
  NativeWindow* window = find_window(*request.app.state(), label);
  if (!window) return base::err("window not found");
  return window;
}

std::string not_supported_text(std::string_view command_key) {
  return std::string(command_key) + " is not supported on this platform";
}

std::string page_part(std::string_view name, std::string_view body, std::string_view plugin,
                      std::string_view parameter, std::string_view argument) {
  // JSON quoting makes each name a valid script string literal. `parameter` and `argument` are
  // inserted as they are and must already be valid script.
  const auto quoted = [](std::string_view text) { return nlohmann::json(text).dump(); };
  std::string script = "(function (area";
  if (!parameter.empty()) script.append(", ").append(parameter);
  script += ") {\nif (!area) {\n  return;\n}\n";
  script += body;
  // For the name "deepLink" and the plugin "deep-link" the call ends in area("deepLink",
  // "deep-link")); without the bridge, `area` is a false value and the function returns early.
  script += "\n})(window.__KABUK_IPC__ && window.__KABUK_IPC__.area(" + quoted(name);
  if (!plugin.empty()) script += ", " + quoted(plugin);
  script += ")";
  if (!parameter.empty()) script.append(", ").append(argument);
  script += ");\n";
  return script;
}

}  // namespace webshell
