// The few application-handle members that the invite gate calls, for a program without the
// GTK application behind them: no window exists, and emitted events are kept for the target to
// inspect.
#include <cstdlib>

#include "support/detached_app.h"
#include "webshell/app.h"

namespace fuzz {

std::vector<Emitted>& emitted() {
  static std::vector<Emitted> events;
  return events;
}

}  // namespace fuzz

namespace webshell {

void AppHandle::emit(std::string_view event, const nlohmann::ordered_json& payload) const {
  fuzz::emitted().push_back({std::string(event), payload});
}

std::optional<WindowHandle> AppHandle::window(std::string_view) const { return std::nullopt; }

// Never reached: there is no window to act on.
void WindowHandle::unminimize() const { std::abort(); }
void WindowHandle::set_focus() const { std::abort(); }

}  // namespace webshell
