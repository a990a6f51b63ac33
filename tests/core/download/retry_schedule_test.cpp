/*
 * Pins the waits of the two retry schedules by asking wait_after for each number of attempts made.
 */
#include "core/download/retry_schedule.h"

#include <gtest/gtest.h>

#include <vector>

namespace core {
namespace {

using std::chrono::milliseconds;

std::vector<milliseconds> waits(const RetrySchedule& schedule) {
  std::vector<milliseconds> all;
  // Stops before the last attempt, as no wait follows it: 6 attempts give 5 waits.
  for (std::uint32_t made = 1; made < schedule.attempts; ++made)
    all.push_back(schedule.wait_after(made));
  return all;
}

// The repeated 8000 shows the cap: the wait doubles up to it and then stays.
TEST(RetrySchedule, PackagePartTriesSixTimesWaitingOneTwoFourEightEightSeconds) {
  EXPECT_EQ(waits(package_part_retries),
            (std::vector<milliseconds>{milliseconds(1000), milliseconds(2000), milliseconds(4000),
                                       milliseconds(8000), milliseconds(8000)}));
}

TEST(RetrySchedule, ChangedFileTriesFiveTimesWaitingFromPointEightToSixPointFourSeconds) {
  EXPECT_EQ(waits(changed_file_retries),
            (std::vector<milliseconds>{milliseconds(800), milliseconds(1600), milliseconds(3200),
                                       milliseconds(6400)}));
}

}  // namespace
}  // namespace core
