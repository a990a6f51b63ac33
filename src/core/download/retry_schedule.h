// How often a download step is tried and how long it waits between tries.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace core {

struct RetrySchedule {
  std::uint32_t attempts;          // tries in all, the first one included
  std::chrono::milliseconds unit;  // wait after n tries: unit × 2^min(n, max_doublings)
  std::uint32_t max_doublings;

  // The wait before the next try when `attempts_made` (at least 1) tries have failed.
  constexpr std::chrono::milliseconds wait_after(std::uint32_t attempts_made) const {
    return unit * (std::int64_t{1} << std::min(attempts_made, max_doublings));
  }
};

// A package part: six tries, waiting 1, 2, 4, 8 and 8 seconds between them.
inline constexpr RetrySchedule package_part_retries{6, std::chrono::milliseconds(500), 4};

// A changed file: five tries, waiting 0.8, 1.6, 3.2 and 6.4 seconds between them.
inline constexpr RetrySchedule changed_file_retries{5, std::chrono::milliseconds(400), 4};

}  // namespace core
