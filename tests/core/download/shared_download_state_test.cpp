#include "core/download/shared_download_state.h"

#include <gtest/gtest.h>

#include <chrono>

#include "recording_sink.h"

namespace core {
namespace {

using std::chrono::milliseconds;

// Counts each chunk and reports it, as a download does when no hold is due.
void chunks(const std::shared_ptr<SharedDownloadState>& state, std::vector<std::uint64_t> sizes) {
  for (std::uint64_t n : sizes) report_progress(*state, count_chunk(*state, n).count);
}

std::string progress(std::uint64_t inen, std::uint64_t toplam, unsigned yuzde) {
  return "oyun-ilerleme {\"asama\":\"indiriliyor\",\"inen\":" + std::to_string(inen) +
         ",\"toplam\":" + std::to_string(toplam) + ",\"yuzde\":" + std::to_string(yuzde) + "}";
}

TEST(ReportProgress, FirstChunkAlwaysSendsThenOnlyChangesNeverAboveHundred) {
  auto sink = std::make_shared<qm_test::RecordingSink>();
  auto state = make_download_state(std::nullopt, 1000, 0, sink);
  // 5 -> 0 %, 10 -> 1 %, 13 -> 1 % (silent), 1000 -> 100 %, 1050 -> still 100 % (silent).
  chunks(state, {5, 5, 3, 987, 50});
  EXPECT_EQ(sink->events(), (std::vector<std::string>{progress(5, 1000, 0), progress(10, 1000, 1),
                                                      progress(1000, 1000, 100)}));
  EXPECT_EQ(state->bytes_done.load(), 1050u);
}

TEST(ReportProgress, ResumedPhaseCountsBytesOnDiskInItsFirstEvent) {
  auto sink = std::make_shared<qm_test::RecordingSink>();
  auto state = make_download_state(std::nullopt, 1000, 500, sink);
  chunks(state, {10});
  EXPECT_EQ(sink->events(), std::vector<std::string>{progress(510, 1000, 51)});
}

TEST(ReportProgress, ZeroTotalGivesZeroPercent) {
  auto sink = std::make_shared<qm_test::RecordingSink>();
  auto state = make_download_state(std::nullopt, 0, 0, sink);
  chunks(state, {7, 7});
  EXPECT_EQ(sink->events(), std::vector<std::string>{progress(7, 0, 0)});
}

TEST(ReportProgress, BytesTakenBackShowInTheNextEventAndNeverGoBelowZero) {
  auto sink = std::make_shared<qm_test::RecordingSink>();
  auto state = make_download_state(std::nullopt, 100, 0, sink);
  chunks(state, {50});
  take_back_bytes(*state, 30);
  chunks(state, {1});
  EXPECT_EQ(sink->events(),
            (std::vector<std::string>{progress(50, 100, 50), progress(21, 100, 21)}));
  take_back_bytes(*state, 1000);
  EXPECT_EQ(state->bytes_done.load(), 0u);
}

TEST(ReportProgress, WithoutAppTheLastPercentIsStillKept) {
  auto state = make_download_state(std::nullopt, 200, 0, nullptr);
  chunks(state, {100});
  EXPECT_EQ(state->last_percent.load(), 50);
}

TEST(MakeDownloadState, ZeroSpeedLimitMeansNone) {
  EXPECT_FALSE(make_download_state(0, 10, 0, nullptr)->speed_limit.has_value());
  EXPECT_EQ(make_download_state(1000, 10, 0, nullptr)->speed_limit, 1000u);
}

// Small numbers: 1000 bytes per second. A hold is what is still due: the bytes over the start
// divided by the limit, less the time gone since the state was made.
TEST(CountChunk, SpeedLimitHoldsUntilTheBytesAreDue) {
  const struct {
    const char* name;
    std::optional<std::uint64_t> limit;
    std::uint64_t on_disk;
    std::vector<std::uint64_t> chunks;  // counted one after the other; the last one's hold
    milliseconds at_least, at_most;
  } cases[] = {
      {"300 bytes at 1000/s", 1000, 0, {300}, milliseconds(250), milliseconds(300)},
      // 5000 bytes on disk would mean a 5-second hold if they were counted.
      {"only bytes above those on disk", 1000, 5000, {100}, milliseconds(50), milliseconds(100)},
      // Four downloads of 200 bytes each share the limit: the 800th byte is due after 0.8 s,
      // although each download alone would be due after 0.2 s.
      {"aggregate over downloads", 1000, 0, {200, 200, 200, 200}, milliseconds(750),
       milliseconds(800)},
      {"no limit", std::nullopt, 0, {1000000}, milliseconds(0), milliseconds(0)},
      {"limit 0 is none", 0, 0, {1000000}, milliseconds(0), milliseconds(0)},
  };
  for (const auto& c : cases) {
    auto state = make_download_state(c.limit, 10000000, c.on_disk, nullptr);
    ChunkCount counted;
    for (std::uint64_t n : c.chunks) counted = count_chunk(*state, n);
    EXPECT_GE(counted.hold, c.at_least) << c.name;
    EXPECT_LE(counted.hold, c.at_most) << c.name;
  }
}

TEST(CountChunk, HoldShrinksAsTimePasses) {
  auto state = make_download_state(1000, 10000, 0, nullptr);
  state->started -= milliseconds(200);  // as if the phase had begun 200 ms ago
  EXPECT_LE(count_chunk(*state, 300).hold, milliseconds(100));
  state->started -= milliseconds(1000);
  EXPECT_EQ(count_chunk(*state, 300).hold, std::chrono::nanoseconds::zero());
}

}  // namespace
}  // namespace core
