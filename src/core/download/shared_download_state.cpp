#include "core/download/shared_download_state.h"

#include <algorithm>
#include <limits>

#include "core/game_progress.h"

namespace core {
namespace {

__extension__ using Wide = unsigned __int128;

// How long the phase must wait so that the bytes above its start have not come in
// faster than the limit since `started`; zero when it is not ahead.
std::chrono::nanoseconds speed_limit_wait(const SharedDownloadState& state, std::uint64_t count) {
  const std::uint64_t over = count > state.bytes_at_start ? count - state.bytes_at_start : 0;
  const std::uint64_t scaled = over > std::numeric_limits<std::uint64_t>::max() / 1000
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : over * 1000;
  const std::uint64_t target_ms = scaled / *state.speed_limit;
  // Beyond this the wait is longer than the clock can count: wait that long.
  constexpr std::uint64_t max_ms = std::numeric_limits<std::int64_t>::max() / 1'000'000;
  const std::chrono::nanoseconds target =
      std::chrono::milliseconds(static_cast<std::int64_t>(std::min(target_ms, max_ms)));
  const std::chrono::nanoseconds elapsed =
      std::max(std::chrono::nanoseconds::zero(), std::chrono::steady_clock::now() - state.started);
  return elapsed < target ? target - elapsed : std::chrono::nanoseconds::zero();
}

}  // namespace

std::shared_ptr<SharedDownloadState> make_download_state(std::optional<std::uint64_t> speed_limit,
                                                         std::uint64_t total,
                                                         std::uint64_t bytes_on_disk,
                                                         std::shared_ptr<EventSink> app) {
  auto state = std::make_shared<SharedDownloadState>();
  if (speed_limit && *speed_limit > 0) state->speed_limit = speed_limit;
  state->started = std::chrono::steady_clock::now();
  state->bytes_done.store(bytes_on_disk);
  state->total = total;
  state->bytes_at_start = bytes_on_disk;
  state->app = std::move(app);
  return state;
}

std::uint8_t download_percent(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0;
  return static_cast<std::uint8_t>(std::min<Wide>(100, Wide{done} * 100 / total));
}

ChunkCount count_chunk(SharedDownloadState& state, std::uint64_t n) {
  // The count after this chunk is used from here on, also after a hold: the counter is not
  // read again.
  ChunkCount counted;
  counted.count = state.bytes_done.fetch_add(n) + n;
  if (state.speed_limit) counted.hold = speed_limit_wait(state, counted.count);
  return counted;
}

void report_progress(SharedDownloadState& state, std::uint64_t count) {
  const std::uint8_t percent = download_percent(count, state.total);
  const std::uint8_t previous = state.last_percent.exchange(percent);
  if (previous != percent) {
    emit_game_progress(state.app.get(), "indiriliyor", count, state.total, percent);
  }
}

void take_back_bytes(SharedDownloadState& state, std::uint64_t n) {
  std::uint64_t current = state.bytes_done.load();
  while (!state.bytes_done.compare_exchange_weak(current, current - std::min(current, n))) {
  }
}

}  // namespace core
