// "plugin:event|...": page listeners and page emits.
#include "webshell/app_state.h"
#include "webshell/plugins/core_plugins.h"

namespace webshell {

namespace {

class EventPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "event"; }

  bool handle(Request& request, std::string_view command) override {
    if (command == "listen") {
      listen(request);
    } else if (command == "unlisten") {
      unlisten(request);
    } else if (command == "emit") {
      emit(request, false);
    } else if (command == "emit_to") {
      emit(request, true);
    } else {
      return false;
    }
    return true;
  }

 private:
  // Event names the pages may use: letters, digits, "-", "/", ":" and "_".
  static bool valid_event_name(const std::string& event) {
    if (event.empty()) return false;
    for (char c : event) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '/' || c == ':' || c == '_';
      if (!ok) return false;
    }
    return true;
  }

  static base::Result<std::string> take_event(const Request& request) {
    auto event = take_string(request, "event");
    if (event && !valid_event_name(*event)) {
      return base::err(
          "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    }
    return event;
  }

  static void listen(Request& request) {
    auto event = take_event(request);
    auto label = take_window(request);
    if (!event) return request.responder.reject(event.error());
    if (!label) return request.responder.reject(label.error());
    auto& state = *request.app.state();
    const auto id = state.next_listener_id++;
    state.page_listeners[*label][*event].insert(id);
    request.responder.resolve(id);
  }

  static void unlisten(Request& request) {
    auto event = take_event(request);
    if (!event) return request.responder.reject(event.error());
    auto id = take_int(request, "eventId");
    if (!id) return request.responder.reject(id.error());
    auto label = take_window(request);
    if (!label) return request.responder.reject(label.error());
    auto& state = *request.app.state();
    if (auto window = state.page_listeners.find(*label); window != state.page_listeners.end()) {
      if (auto listeners = window->second.find(*event); listeners != window->second.end()) {
        listeners->second.erase(static_cast<std::uint64_t>(*id));
      }
    }
    request.responder.resolve(nullptr);
  }

  static void emit(Request& request, bool to_one_window) {
    auto event = take_event(request);
    if (!event) return request.responder.reject(event.error());
    std::optional<std::string> target;
    if (to_one_window) {
      auto label = take_string(request, "target");
      if (!label) return request.responder.reject(label.error());
      target = *label;
    }
    const auto& args = std::get<nlohmann::json>(request.payload);
    const nlohmann::json payload = args.value("payload", nlohmann::json());
    emit_event(request.app.state(), *event, payload, target);
    request.responder.resolve(nullptr);
  }
};

}  // namespace

std::unique_ptr<Plugin> make_event_plugin() { return std::make_unique<EventPlugin>(); }

}  // namespace webshell
