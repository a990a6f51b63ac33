// The progress of one shell-installer download, as "kabuk-ilerleme" reports it: one payload at
// the first chunk, then one each time the whole percentage changes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "core/status_payloads.h"

namespace app {

class ShellProgress {
 public:
  // Counts a received chunk of `length` bytes; `total` is the announced length (none when the
  // server announced none). Answers the payload to send, or none when the percentage is the
  // one last sent.
  std::optional<core::ProgressPayload> on_chunk(std::uint64_t length,
                                                std::optional<std::uint64_t> total) {
    received_ += length;
    const std::uint64_t toplam = total.value_or(0);
    // More bytes than announced stay at 100.
    const auto yuzde = static_cast<std::uint8_t>(
        toplam == 0 ? 0 : std::min<std::uint64_t>(100, received_ * 100 / toplam));
    if (yuzde == last_percent_) return std::nullopt;
    last_percent_ = yuzde;
    return core::ProgressPayload{"indiriliyor", received_, toplam, yuzde};
  }

 private:
  std::uint64_t received_ = 0;
  // 255 is no possible percentage, so the first chunk always reports.
  std::uint8_t last_percent_ = 255;
};

}  // namespace app
