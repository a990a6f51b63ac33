// "plugin:window|...": the window operations the pages use. Every command names
// its window with `label`; values travel under `value`. Physical pixels.
#include "webshell/app_state.h"
#include "webshell/native_window.h"

namespace webshell {

namespace {

// A command is handled in two stages: its name selects a small operation, then the shared tail of
// handle() finds the window, runs the operation and sends the reply. The operations never answer
// the request themselves; they return a JSON value or an error, so a new command needs only
// another branch.
class WindowPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "window"; }

  // False means the command is unknown and nothing was sent; on every path that returns true,
  // exactly one resolve or reject has gone out.
  bool handle(Request& request, std::string_view command) override {
    const Responder& reply = request.responder;
    // Answered ahead of the rest because it concerns no window, so a request without `label`
    // succeeds here.
    if (command == "available_monitors") {
      nlohmann::json list = nlohmann::json::array();
      for (const auto& monitor : display_monitors()) list.push_back(to_json(monitor));
      reply.resolve(std::move(list));
      return true;
    }
    using Op = base::Result<nlohmann::json> (*)(const Request&, NativeWindow&);
    // The lambdas must stay without captures to convert to this plain function pointer; what they
    // need comes in as the request and the window.
    Op op = nullptr;
    if (command == "set_fullscreen") {
      op = [](const Request& r, NativeWindow& w) -> base::Result<nlohmann::json> {
        auto on = take_bool(r, "value");
        // Returning the error before the window call leaves the window unchanged; the tail turns
        // it into a rejection.
        if (!on) return std::move(on).take_error();
        window_set_fullscreen(w, *on);
        return nlohmann::json();
      };
    } else if (command == "is_fullscreen") {
      op = [](const Request&, NativeWindow& w) -> base::Result<nlohmann::json> {
        return nlohmann::json(window_is_fullscreen(w));
      };
    } else if (command == "set_decorations") {
      op = [](const Request& r, NativeWindow& w) -> base::Result<nlohmann::json> {
        auto on = take_bool(r, "value");
        if (!on) return std::move(on).take_error();
        window_set_decorations(w, *on);
        return nlohmann::json();
      };
    } else if (command == "is_decorated") {
      op = [](const Request&, NativeWindow& w) -> base::Result<nlohmann::json> {
        return nlohmann::json(window_is_decorated(w));
      };
    } else if (command == "set_position") {
      op = [](const Request& r, NativeWindow& w) -> base::Result<nlohmann::json> {
        auto value = take_value(r, "value");
        if (!value) return std::move(value).take_error();
        const auto& v = *value;
        // The order matters: `v` is const, and operator[] on a const JSON object requires the key
        // to exist, so contains() has to come first.
        if (!v.is_object() || !v.contains("x") || !v.contains("y") || !v["x"].is_number() ||
            !v["y"].is_number()) {
          return base::err("invalid args `value` for command `" + r.name +
                           "`: expected a position {x, y} in physical pixels");
        }
        // is_number() accepts fractions too, and get<int>() cuts them toward zero: x = 10.7 moves
        // the window to 10.
        window_set_position(w, v["x"].get<int>(), v["y"].get<int>());
        return nlohmann::json();
      };
    } else if (command == "outer_position") {
      op = [](const Request&, NativeWindow& w) -> base::Result<nlohmann::json> {
        const auto [x, y] = window_outer_position(w);
        return nlohmann::json{{"x", x}, {"y", y}};
      };
    } else if (command == "scale_factor") {
      op = [](const Request&, NativeWindow& w) -> base::Result<nlohmann::json> {
        return nlohmann::json(window_scale_factor(w));
      };
    } else if (command == "current_monitor") {
      op = [](const Request&, NativeWindow& w) -> base::Result<nlohmann::json> {
        auto monitor = window_current_monitor(w);
        // Having no current monitor is not an error: the page receives null.
        return monitor ? to_json(*monitor) : nlohmann::json();
      };
    } else if (command == "unminimize") {
      op = [](const Request&, NativeWindow& w) -> base::Result<nlohmann::json> {
        window_unminimize(w);
        return nlohmann::json();
      };
    } else if (command == "set_focus") {
      op = [](const Request&, NativeWindow& w) -> base::Result<nlohmann::json> {
        window_focus(w);
        return nlohmann::json();
      };
    } else {
      return false;
    }
    // Read only once the command is known, so an unknown command returns false even when its label
    // is missing too.
    auto label = take_string(request, "label");
    if (!label) {
      reply.reject(label.error());
      return true;
    }
    NativeWindow* window = find_window(*request.app.state(), *label);
    if (!window) {
      reply.reject("window not found");
      return true;
    }
    auto result = op(request, *window);
    if (result) {
      reply.resolve(std::move(*result));
    } else {
      reply.reject(result.error());
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_window_plugin() { return std::make_unique<WindowPlugin>(); }

}  // namespace webshell
