// "plugin:event|...": page listeners and page emits.
//   listen {event} -> id; unlisten {event, eventId}: the calling window's listeners
//   emit {event, payload?}: to every listener; emit_to {target, event, payload?}: to the
//     listeners of the window `target`
#include <algorithm>

#include "base/ascii.h"
#include "webshell/app_state.h"
#include "webshell/plugins/core_plugins.h"
#include "webshell/plugins/table_plugin.h"

namespace webshell {

namespace {

// An event name the pages may use: letters, digits, "-", "/", ":" and "_".
struct EventName {
  std::string text;
};

base::Result<EventName> event_name(const Request&, std::string_view, std::string text) {
  const auto allowed = [](char c) {
    return base::ascii_is_alnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  };
  if (text.empty() || !std::all_of(text.begin(), text.end(), allowed)) {
    return base::err(
        "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
  return EventName{std::move(text)};
}

}  // namespace

// A specialisation has to stand in webshell itself, so the unnamed namespace is closed before it
// and opened again after it. It must also precede the command table, which uses it.
template <>
struct ArgKind<EventName> : RefinedKind<std::string, event_name> {};

namespace {

std::uint64_t listen(const Request& request, const EventName& event, const std::string& window) {
  auto& state = *request.app.state();
  // One counter in the app state serves all windows and events, so two listen calls do not share
  // an id.
  const auto id = state.next_listener_id++;
  state.page_listeners[window][event.text].insert(id);
  return id;
}

// The id is looked up under the calling window and the given event. An id from another window, or
// given with the wrong event name, removes nothing and still counts as success.
base::Result<void> unlisten(const Request& request, const EventName& event, std::int64_t id,
                            const std::string& window) {
  auto& state = *request.app.state();
  // find instead of operator[], so that a stray unlisten adds no empty entries.
  if (auto found = state.page_listeners.find(window); found != state.page_listeners.end()) {
    if (auto listeners = found->second.find(event.text); listeners != found->second.end()) {
      listeners->second.erase(static_cast<std::uint64_t>(id));
    }
  }
  return {};
}

base::Result<void> emit(const Request& request, const EventName& event,
                        const std::optional<nlohmann::json>& payload) {
  // A missing payload is sent as JSON null; the empty target stands for every listener.
  emit_event(request.app.state(), event.text, payload.value_or(nullptr), std::nullopt);
  return {};
}

base::Result<void> emit_to(const Request& request, const EventName& event,
                           const std::string& target,
                           const std::optional<nlohmann::json>& payload) {
  emit_event(request.app.state(), event.text, payload.value_or(nullptr), target);
  return {};
}

// The keys follow the order of the handler's parameters after the request. caller_window is no
// key: it supplies the window from the call itself, so a page cannot name another one.
constexpr PluginCommand<> kCommands[] = {
    command<listen>("listen", "event", caller_window),
    command<unlisten>("unlisten", "event", "eventId", caller_window),
    command<emit>("emit", "event", "payload"),
    command<emit_to>("emit_to", "event", "target", "payload"),
};

}  // namespace

std::unique_ptr<Plugin> make_event_plugin() { return make_table_plugin("event", kCommands); }

}  // namespace webshell
