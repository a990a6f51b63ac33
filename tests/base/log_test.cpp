/*
 * Checks the log's one process-wide sink: what reaches it, what happens without it, and how it
 * behaves when used from inside itself or from several threads. The sinks capture locals of their
 * test by reference, so each test removes its sink with set_sink(nullptr) before those locals go
 * away.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using base::log::Level;

// Owns copies of the record's target and text, so the comparison after logging does not rely on
// the record still being alive.
struct Kept {
  Level level;
  std::string target;
  std::string text;
  bool operator==(const Kept&) const = default;
};

TEST(Log, NothingIsKeptWithoutASink) {
  base::log::set_sink(nullptr);
  EXPECT_FALSE(base::log::enabled());
  base::log::warn("app_lib::cokme", "[cokme] lost");  // must not crash
}

TEST(Log, SinkReceivesLevelTargetAndTextUntilRemoved) {
  std::vector<Kept> kept;
  base::log::set_sink([&kept](const base::log::Record& r) {
    kept.push_back({r.level, std::string(r.target), std::string(r.text)});
  });
  EXPECT_TRUE(base::log::enabled());
  base::log::error("a", "1");
  base::log::warn("app_lib::cokme", "[cokme] renderer gone");
  base::log::info("c", "3");
  base::log::debug("d", "4");
  base::log::trace("e", "5");
  base::log::set_sink(nullptr);
  base::log::warn("f", "after removal");
  EXPECT_EQ(kept, (std::vector<Kept>{{Level::error, "a", "1"},
                                     {Level::warn, "app_lib::cokme", "[cokme] renderer gone"},
                                     {Level::info, "c", "3"},
                                     {Level::debug, "d", "4"},
                                     {Level::trace, "e", "5"}}));
}

TEST(Log, SinkMayLogAgainWithoutDeadlock) {
  std::vector<std::string> kept;
  base::log::set_sink([&kept](const base::log::Record& r) {
    kept.emplace_back(r.text);
    // Only "outer" logs again, so the nesting stops at depth two. A lock held around the sink call
    // and needed again by the inner one would hang here.
    if (r.text == "outer") base::log::info("t", "inner");
  });
  base::log::info("t", "outer");
  base::log::set_sink(nullptr);
  EXPECT_EQ(kept, (std::vector<std::string>{"outer", "inner"}));
}

TEST(Log, ConcurrentWritersAndSinkReplacementLoseNothingWhileASinkIsSet) {
  std::atomic<int> first{0}, second{0};
  base::log::set_sink([&first](const base::log::Record&) { ++first; });
  constexpr int kThreads = 8, kPerThread = 2000;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([] {
      for (int i = 0; i < kPerThread; ++i) base::log::debug("t", "x");
    });
  }
  // Swapped in while the writers may still be running, so the split between the counters varies
  // from run to run; only the sum, 8 * 2000 = 16000, is fixed.
  base::log::set_sink([&second](const base::log::Record&) { ++second; });
  // All writers must finish before the sink is removed, or late records would reach no sink and
  // the sum would fall short.
  for (auto& w : writers) w.join();
  base::log::set_sink(nullptr);
  // Every record went to exactly one of the two sinks.
  EXPECT_EQ(first.load() + second.load(), kThreads * kPerThread);
}

}  // namespace
