// The core's event sink on the web-view framework: "oyun-ilerleme", "kabuk-ilerleme" and the
// other core events reach every page listener through the application's emit.
#pragma once

#include <string_view>
#include <utility>

#include "core/event_sink.h"
#include "webshell/app.h"

namespace app {

class PageEventSink : public core::EventSink {
 public:
  explicit PageEventSink(webshell::AppHandle app) : app_(std::move(app)) {}
  // The payload keeps its members in the order the core wrote them. An event that cannot be
  // delivered is dropped: the work it reports goes on.
  void emit(std::string_view event, std::string_view payload_json) override;

 private:
  webshell::AppHandle app_;
};

}  // namespace app
