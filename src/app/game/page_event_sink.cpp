#include "app/game/page_event_sink.h"

#include <exception>

#include <nlohmann/json.hpp>

namespace app {

void PageEventSink::emit(std::string_view event, std::string_view payload_json) {
  try {
    app_.emit(event, nlohmann::ordered_json::parse(payload_json));
  } catch (const std::exception&) {
    // A payload that does not parse or a listener that throws: dropped, like any failed send.
  }
}

}  // namespace app
