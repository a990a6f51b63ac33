// The one way the core reaches the pages: events such as "oyun-ilerleme". The core includes
// no GTK, so the app adapts this interface to the web-view framework's emit, and tests record
// what arrives.
#pragma once

#include <string_view>

namespace core {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Delivers `event` with its compact JSON payload to every page listener. May be called from
  // any thread of the runtime; must not throw. A failed delivery is dropped by the
  // implementation: no caller reports or repeats an event.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
};

}  // namespace core
