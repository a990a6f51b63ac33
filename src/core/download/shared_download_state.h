// The state that the concurrent downloads of one download phase share: the byte
// counter, the aggregate speed limit and the last percentage sent to the page.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/event_sink.h"

namespace core {

// Owned by the install command for the length of one phase and lent by shared
// reference to every download of it. The downloads change only `bytes_done` and
// `last_percent`, and only atomically, so no lock is needed.
struct SharedDownloadState {
  // Aggregate limit for the whole phase in bytes per second; never 0 (0 means none).
  std::optional<std::uint64_t> speed_limit;
  // Origin of the speed-limit clock, taken before the first request.
  std::chrono::steady_clock::time_point started;
  // Bytes counted so far, those on disk when the phase began included; sent as `inen`.
  std::atomic<std::uint64_t> bytes_done{0};
  // Size of the whole download; sent as `toplam`.
  std::uint64_t total = 0;
  // `bytes_done` when the state was made; the speed limit counts only bytes above it.
  std::uint64_t bytes_at_start = 0;
  // The last percentage computed; 255, which no percentage takes, before the first.
  std::atomic<std::uint8_t> last_percent{255};
  // Where "oyun-ilerleme" goes; none sends nothing.
  std::shared_ptr<EventSink> app;
  // Set by a download whose file could not be created or written for want of room (a full
  // disk or quota): the install then gives the disk back what this phase wrote.
  std::atomic<bool> out_of_room{false};
};

// A fresh state for one phase: `bytes_on_disk` counted from the start, the clock
// started now. A `speed_limit` of 0 is stored as none.
std::shared_ptr<SharedDownloadState> make_download_state(std::optional<std::uint64_t> speed_limit,
                                                         std::uint64_t total,
                                                         std::uint64_t bytes_on_disk,
                                                         std::shared_ptr<EventSink> app);

// What counting a chunk asks of its download.
struct ChunkCount {
  std::uint64_t count = 0;  // `bytes_done` after the chunk; the one the event carries
  // How long the download must take no further bytes so that the phase keeps to its speed
  // limit; zero when it is not ahead.
  std::chrono::nanoseconds hold{0};
};

// Counts `n` bytes just written to disk (one atomic addition) and works out the hold the
// speed limit asks for. The caller holds its download that long, then calls report_progress
// with the count.
ChunkCount count_chunk(SharedDownloadState& state, std::uint64_t n);

// Sends "oyun-ilerleme" with `count` when its whole-number percentage differs from the last
// one computed.
void report_progress(SharedDownloadState& state, std::uint64_t count);

// Takes back bytes counted earlier (a retried file, a part file thrown away), never
// below 0. No event is sent for it.
void take_back_bytes(SharedDownloadState& state, std::uint64_t n);

// The whole-number percentage of `done` in `total`, 0 when `total` is 0, at most 100.
std::uint8_t download_percent(std::uint64_t done, std::uint64_t total);

}  // namespace core
