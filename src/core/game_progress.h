// Sending "oyun-ilerleme" events to the pages.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/event_sink.h"

namespace core {

// Sends one "oyun-ilerleme" event with a ProgressPayload; nothing when `app` is null. A
// failed send is dropped: no report, no retry.
void emit_game_progress(EventSink* app, std::string_view asama, std::uint64_t inen,
                        std::uint64_t toplam, std::uint8_t yuzde);

}  // namespace core
