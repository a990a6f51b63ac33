#include "core/download/shared_download_state.h"

#include <gtest/gtest.h>

#include <chrono>

#include "recording_sink.h"
#include "support/block_on.h"

namespace core {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

asio::awaitable<void> chunks(std::shared_ptr<SharedDownloadState> state,
                             std::vector<std::uint64_t> sizes) {
  for (std::uint64_t n : sizes) co_await on_chunk_downloaded(state, n);
}

std::string progress(std::uint64_t inen, std::uint64_t toplam, unsigned yuzde) {
  return "oyun-ilerleme {\"asama\":\"indiriliyor\",\"inen\":" + std::to_string(inen) +
         ",\"toplam\":" + std::to_string(toplam) + ",\"yuzde\":" + std::to_string(yuzde) + "}";
}

TEST(OnChunkDownloaded, FirstChunkAlwaysSendsThenOnlyChangesNeverAboveHundred) {
  auto sink = std::make_shared<qm_test::RecordingSink>();
  auto state = make_download_state(std::nullopt, 1000, 0, sink);
  // 5 -> 0 %, 10 -> 1 %, 13 -> 1 % (silent), 1000 -> 100 %, 1050 -> still 100 % (silent).
  qm_test::block_on(chunks(state, {5, 5, 3, 987, 50}));
  EXPECT_EQ(sink->events(), (std::vector<std::string>{progress(5, 1000, 0), progress(10, 1000, 1),
                                                      progress(1000, 1000, 100)}));
  EXPECT_EQ(state->bytes_done.load(), 1050u);
}

TEST(OnChunkDownloaded, ResumedPhaseCountsBytesOnDiskInItsFirstEvent) {
  auto sink = std::make_shared<qm_test::RecordingSink>();
  auto state = make_download_state(std::nullopt, 1000, 500, sink);
  qm_test::block_on(chunks(state, {10}));
  EXPECT_EQ(sink->events(), std::vector<std::string>{progress(510, 1000, 51)});
}

TEST(OnChunkDownloaded, ZeroTotalGivesZeroPercent) {
  auto sink = std::make_shared<qm_test::RecordingSink>();
  auto state = make_download_state(std::nullopt, 0, 0, sink);
  qm_test::block_on(chunks(state, {7, 7}));
  EXPECT_EQ(sink->events(), std::vector<std::string>{progress(7, 0, 0)});
}

TEST(OnChunkDownloaded, BytesTakenBackShowInTheNextEventAndNeverGoBelowZero) {
  auto sink = std::make_shared<qm_test::RecordingSink>();
  auto state = make_download_state(std::nullopt, 100, 0, sink);
  qm_test::block_on(chunks(state, {50}));
  take_back_bytes(*state, 30);
  qm_test::block_on(chunks(state, {1}));
  EXPECT_EQ(sink->events(),
            (std::vector<std::string>{progress(50, 100, 50), progress(21, 100, 21)}));
  take_back_bytes(*state, 1000);
  EXPECT_EQ(state->bytes_done.load(), 0u);
}

TEST(OnChunkDownloaded, WithoutAppTheLastPercentIsStillKept) {
  auto state = make_download_state(std::nullopt, 200, 0, nullptr);
  qm_test::block_on(chunks(state, {100}));
  EXPECT_EQ(state->last_percent.load(), 50);
}

TEST(MakeDownloadState, ZeroSpeedLimitMeansNone) {
  EXPECT_FALSE(make_download_state(0, 10, 0, nullptr)->speed_limit.has_value());
  EXPECT_EQ(make_download_state(1000, 10, 0, nullptr)->speed_limit, 1000u);
}

// Small numbers: 1000 bytes per second.
TEST(OnChunkDownloaded, SpeedLimitHoldsTheCallUntilItsBytesAreDue) {
  auto state = make_download_state(1000, 10000, 0, nullptr);
  qm_test::block_on(chunks(state, {300}));
  EXPECT_GE(steady_clock::now() - state->started, milliseconds(300));
}

TEST(OnChunkDownloaded, SpeedLimitCountsOnlyBytesAboveThoseOnDiskAtStart) {
  // 5000 bytes already on disk would mean a 5-second wait if they were counted.
  auto state = make_download_state(1000, 10000, 5000, nullptr);
  qm_test::block_on(chunks(state, {100}));
  const auto elapsed = steady_clock::now() - state->started;
  EXPECT_GE(elapsed, milliseconds(100));
  EXPECT_LT(elapsed, milliseconds(4000));
}

asio::awaitable<void> concurrent(std::shared_ptr<SharedDownloadState> state, int downloads,
                                 std::vector<std::uint64_t> each) {
  std::vector<asio::awaitable<base::Result<bool>>> jobs;
  for (int i = 0; i < downloads; ++i) {
    jobs.push_back([](std::shared_ptr<SharedDownloadState> s,
                      std::vector<std::uint64_t> sizes) -> asio::awaitable<base::Result<bool>> {
      co_await chunks(s, sizes);
      co_return true;
    }(state, each));
  }
  auto done = co_await base::run_bounded(std::move(jobs), static_cast<std::size_t>(downloads));
  EXPECT_TRUE(done.ok());
}

TEST(OnChunkDownloaded, SpeedLimitIsAggregateOverConcurrentDownloads) {
  // Four downloads of 200 bytes each at 2000 bytes per second: 800 bytes need 400 ms
  // together, although each alone would be due after 100 ms.
  auto state = make_download_state(2000, 800, 0, nullptr);
  qm_test::block_on(concurrent(state, 4, {50, 50, 50, 50}));
  EXPECT_EQ(state->bytes_done.load(), 800u);
  EXPECT_GE(steady_clock::now() - state->started, milliseconds(400));
}

}  // namespace
}  // namespace core
