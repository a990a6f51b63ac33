#include "base/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "block_on.h"
#include "patience.h"

namespace {

using base::Oneshot;
using base::Result;
using qm_test::block_on;
using namespace std::chrono_literals;

// Waits on the runtime until `done` holds, at most the tests' patience: for a job that must
// act only after others have reached a point of their own.
template <typename Done>
asio::awaitable<void> eventually(Done done) {
  const auto until = std::chrono::steady_clock::now() + qm_test::patience();
  while (!done() && std::chrono::steady_clock::now() < until) co_await base::sleep_for(1ms);
}

TEST(Oneshot, ValueSentFromAnotherThreadResumesTheTaskOnTheRuntime) {
  auto [tx, rx] = Oneshot<std::string>::make();
  std::promise<std::thread::id> sender_id;
  auto sender_id_future = sender_id.get_future();
  // Plays the GTK main thread: sends while the task is already waiting.
  std::thread sender([tx = std::move(tx), &sender_id]() mutable {
    std::this_thread::sleep_for(20ms);
    sender_id.set_value(std::this_thread::get_id());
    std::move(tx).send("hallo");
  });
  auto [value, resumed_on] =
      block_on([](Oneshot<std::string>::Receiver rx)
                   -> asio::awaitable<std::pair<std::optional<std::string>, std::thread::id>> {
        auto v = co_await rx.receive();
        co_return std::pair{std::move(v), std::this_thread::get_id()};
      }(std::move(rx)));
  sender.join();
  EXPECT_EQ(value, "hallo");
  EXPECT_NE(resumed_on, sender_id_future.get());
}

TEST(Oneshot, ValueSentBeforeTheReceiveIsKept) {
  auto [tx, rx] = Oneshot<int>::make();
  std::move(tx).send(7);
  auto value = block_on(rx.receive());
  EXPECT_EQ(value, 7);
  // The value is delivered once.
  EXPECT_EQ(block_on(rx.receive()), std::nullopt);
}

TEST(Oneshot, PendingReceiveOutlivesItsReceiver) {
  auto [tx, rx] = Oneshot<std::string>::make();
  auto pending = [](Oneshot<std::string>::Receiver gone_soon) {
    return gone_soon.receive();
  }(std::move(rx));
  std::move(tx).send("kalir");
  EXPECT_EQ(block_on(std::move(pending)), "kalir");
}

TEST(Oneshot, DroppedSenderEndsTheWaitWithNone) {
  // Dropped before and while the receiver waits.
  {
    auto [tx, rx] = Oneshot<int>::make();
    { auto gone = std::move(tx); }
    EXPECT_EQ(block_on(rx.receive()), std::nullopt);
  }
  {
    auto [tx, rx] = Oneshot<int>::make();
    std::thread dropper([tx = std::move(tx)]() mutable {
      std::this_thread::sleep_for(20ms);
      auto gone = std::move(tx);
    });
    EXPECT_EQ(block_on(rx.receive()), std::nullopt);
    dropper.join();
  }
}

TEST(FirstValue, ThreadsRacingToAnswerDeliverExactlyOneOfTheirValues) {
  auto [tx, rx] = Oneshot<int>::make();
  auto first = std::make_shared<base::FirstValue<int>>(std::move(tx));
  std::vector<std::thread> racers;
  for (int i = 0; i < 8; ++i) {
    racers.emplace_back([first, i] { first->send(i); });
  }
  first.reset();
  for (auto& racer : racers) racer.join();
  const auto value = block_on(rx.receive());
  ASSERT_TRUE(value.has_value());
  EXPECT_GE(*value, 0);
  EXPECT_LT(*value, 8);
  EXPECT_EQ(block_on(rx.receive()), std::nullopt);
}

TEST(FirstValue, LastHolderGoneWithoutAnswerEndsTheWait) {
  auto [tx, rx] = Oneshot<int>::make();
  auto first = std::make_shared<base::FirstValue<int>>(std::move(tx));
  std::thread holder([first]() mutable {
    std::this_thread::sleep_for(20ms);
    first.reset();
  });
  first.reset();
  EXPECT_EQ(block_on(rx.receive()), std::nullopt);
  holder.join();
}

// A value nobody will receive is let go at once, not kept until something else drops the
// channel (a held lock or file would stay held).
TEST(Oneshot, SendAfterTheReceiverIsGoneReleasesTheValue) {
  auto [tx, rx] = Oneshot<std::shared_ptr<int>>::make();
  { auto gone = std::move(rx); }
  auto value = std::make_shared<int>(3);
  const std::weak_ptr<int> watch = value;
  std::move(tx).send(std::move(value));
  EXPECT_TRUE(watch.expired());
}

TEST(RunBlocking, RunsOffTheRuntimeAndResumesWithTheResult) {
  auto [value, caller, worker] =
      block_on([]() -> asio::awaitable<std::tuple<int, std::thread::id, std::thread::id>> {
        auto caller_id = std::this_thread::get_id();
        std::thread::id worker_id;
        int v = co_await base::run_blocking([&worker_id] {
          worker_id = std::this_thread::get_id();
          return 41 + 1;
        });
        co_return std::tuple{v, caller_id, worker_id};
      }());
  EXPECT_EQ(value, 42);
  EXPECT_NE(caller, worker);
}

TEST(RunBlocking, ResultWithoutDefaultConstructorAndVoid) {
  auto r =
      block_on(base::run_blocking([]() -> Result<std::string> { return base::err("kaputt"); }));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "kaputt");

  std::atomic<bool> ran{false};
  block_on(base::run_blocking([&ran] { ran = true; }));
  EXPECT_TRUE(ran);
}

TEST(RunBlocking, TheJobIsDestroyedBeforeTheCallerResumes) {
  // What the job holds (a lock, say) is let go before the caller goes on, every time.
  for (int i = 0; i < 200; ++i) {
    auto held = std::make_shared<int>(0);
    const long after = block_on([](std::shared_ptr<int> shared) -> asio::awaitable<long> {
      auto job = [copy = shared] { return *copy; };
      co_await base::run_blocking(std::move(job));
      co_return shared.use_count();
    }(held));
    ASSERT_EQ(after, 2) << "round " << i;  // the caller's copy and the test's, not the job's
    auto failing = [copy = held]() -> int { throw std::runtime_error("x"); };
    EXPECT_THROW(block_on(base::run_blocking(std::move(failing))), std::runtime_error);
    ASSERT_EQ(held.use_count(), 1) << "round " << i;
  }
}

TEST(RunBlocking, ExceptionIsRethrownInTheCaller) {
  EXPECT_THROW(block_on(base::run_blocking([]() -> int { throw std::runtime_error("x"); })),
               std::runtime_error);
}

// A job that records when it starts and ends, waiting `wait` in between.
asio::awaitable<Result<int>> job(int id, std::chrono::milliseconds wait, std::atomic<int>& active,
                                 std::atomic<int>& peak) {
  int now = ++active;
  int seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  co_await base::sleep_for(wait);
  --active;
  co_return id;
}

TEST(RunBounded, NeverRunsMoreThanTheLimitAndAnswersEveryValue) {
  std::atomic<int> active{0}, peak{0};
  std::vector<asio::awaitable<Result<int>>> jobs;
  for (int i = 0; i < 10; ++i) jobs.push_back(job(i, 15ms, active, peak));
  auto r = block_on(base::run_bounded(std::move(jobs), 3));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(peak.load(), 3);
  auto values = *r;
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(RunBounded, LimitOfOneRunsInOrder) {
  std::atomic<int> active{0}, peak{0};
  std::vector<asio::awaitable<Result<int>>> jobs;
  // Later jobs are quicker: with one at a time they still end in start order.
  for (int i = 0; i < 4; ++i)
    jobs.push_back(job(i, std::chrono::milliseconds(20 - 5 * i), active, peak));
  auto r = block_on(base::run_bounded(std::move(jobs), 1));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(peak.load(), 1);
}

TEST(RunBounded, ValuesComeInTheOrderTheJobsFinish) {
  // Job 0 waits for job 1 to hand it a value and then waits again, so job 1
  // finishes first although it started second.
  auto [tx, rx] = Oneshot<int>::make();
  std::vector<asio::awaitable<Result<int>>> jobs;
  jobs.push_back([](Oneshot<int>::Receiver rx) -> asio::awaitable<Result<int>> {
    auto v = co_await rx.receive();
    co_await base::sleep_for(20ms);
    co_return v.value_or(-1) + 100;
  }(std::move(rx)));
  jobs.push_back([](Oneshot<int>::Sender tx) -> asio::awaitable<Result<int>> {
    std::move(tx).send(5);
    co_return 1;
  }(std::move(tx)));
  auto r = block_on(base::run_bounded(std::move(jobs), 2));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (std::vector<int>{1, 105}));
}

TEST(RunBounded, EmptySetAnswersNoValues) {
  auto r = block_on(base::run_bounded(std::vector<asio::awaitable<Result<int>>>{}, 6));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
}

TEST(RunBounded, FirstFailureEndsTheSetAndDropsTheRest) {
  std::atomic<int> started{0};
  std::atomic<bool> sleeper_cancelled{false}, blocker_cancelled{false};
  std::promise<void> release_blocker;
  auto blocker_released = release_blocker.get_future().share();

  std::vector<asio::awaitable<Result<int>>> jobs;
  // Waits far longer than the test; only cancellation ends it early.
  jobs.push_back(
      [](std::atomic<int>& started, std::atomic<bool>& cancelled) -> asio::awaitable<Result<int>> {
        ++started;
        try {
          co_await base::sleep_for(60s);
        } catch (const asio::system_error& e) {
          cancelled = e.code() == asio::error::operation_aborted;
          throw;
        }
        co_return 0;
      }(started, sleeper_cancelled));
  // Stuck in blocking work that cannot be interrupted: the set must not wait for it.
  jobs.push_back([](std::atomic<int>& started, std::atomic<bool>& cancelled,
                    std::shared_future<void> released) -> asio::awaitable<Result<int>> {
    ++started;
    try {
      // Named: see the g++ 12 note in runtime.h about temporaries in co_await.
      auto wait_for_release = [released] { released.wait(); };
      co_await base::run_blocking(std::move(wait_for_release));
    } catch (const asio::system_error& e) {
      cancelled = e.code() == asio::error::operation_aborted;
      throw;
    }
    co_return 1;
  }(started, blocker_cancelled, blocker_released));
  // Fails once the two others have started (however late the machine lets them).
  jobs.push_back([](std::atomic<int>& started) -> asio::awaitable<Result<int>> {
    ++started;
    co_await eventually([&] { return started.load() == 3; });
    co_return base::err("indirme koptu: boom");
  }(started));
  // Never started: the limit is 3 and the set ends before a slot frees.
  for (int i = 0; i < 3; ++i) {
    jobs.push_back([](std::atomic<int>& started) -> asio::awaitable<Result<int>> {
      ++started;
      co_return 9;
    }(started));
  }

  auto r = block_on(base::run_bounded(std::move(jobs), 3));
  release_blocker.set_value();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "indirme koptu: boom");
  EXPECT_EQ(started.load(), 3);
  EXPECT_TRUE(sleeper_cancelled.load());
  EXPECT_TRUE(blocker_cancelled.load());
}

TEST(RunBounded, DroppedJobThatRunsItsOwnSetCancelsThatSetToo) {
  // The outer set drops job 1, which is waiting on an inner set of long sleepers: the
  // cancellation must reach the sleepers, and the inner set must still wait for them to
  // unwind before job 1's frame goes away.
  std::atomic<int> sleepers_started{0}, sleepers_cancelled{0};
  auto sleeper = [](std::atomic<int>& started,
                    std::atomic<int>& cancelled) -> asio::awaitable<Result<int>> {
    ++started;
    try {
      co_await base::sleep_for(60s);
    } catch (const asio::system_error&) {
      ++cancelled;
      throw;
    }
    co_return 0;
  };
  std::vector<asio::awaitable<Result<int>>> outer;
  outer.push_back([](auto sleeper, std::atomic<int>& started,
                     std::atomic<int>& cancelled) -> asio::awaitable<Result<int>> {
    std::vector<asio::awaitable<Result<int>>> inner;
    for (int i = 0; i < 3; ++i) inner.push_back(sleeper(started, cancelled));
    auto r = co_await base::run_bounded(std::move(inner), 3);
    co_return r ? 1 : 2;
  }(sleeper, sleepers_started, sleepers_cancelled));
  // Fails once all three sleepers wait.
  outer.push_back([](std::atomic<int>& started) -> asio::awaitable<Result<int>> {
    co_await eventually([&] { return started.load() == 3; });
    co_return base::err("surum alinamadi");
  }(sleepers_started));

  auto r = block_on(base::run_bounded(std::move(outer), 2));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "surum alinamadi");
  EXPECT_EQ(sleepers_cancelled.load(), 3);
}

TEST(RunBounded, ExceptionCountsAsFailureWithItsText) {
  std::vector<asio::awaitable<Result<int>>> jobs;
  jobs.push_back([]() -> asio::awaitable<Result<int>> {
    throw std::runtime_error("bozuk");
    co_return 0;
  }());
  auto r = block_on(base::run_bounded(std::move(jobs), 2));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "bozuk");
}

TEST(Spawn, TasksRunInParallelOnSeveralThreads) {
  // Two tasks that each wait for the other prove they are not serialised on one
  // thread: a single-threaded runtime would deadlock in the blocking waits.
  std::promise<void> a_ready, b_ready;
  auto a_seen = a_ready.get_future().share();
  auto b_seen = b_ready.get_future().share();
  std::promise<void> a_done, b_done;
  auto a_finished = a_done.get_future();
  auto b_finished = b_done.get_future();
  auto task = [](std::promise<void>& mine, std::shared_future<void> other,
                 std::promise<void>& done) -> asio::awaitable<void> {
    mine.set_value();
    other.wait();  // deliberately blocks this worker thread
    done.set_value();
    co_return;
  };
  base::spawn(task(a_ready, b_seen, a_done));
  base::spawn(task(b_ready, a_seen, b_done));
  EXPECT_EQ(a_finished.wait_for(qm_test::patience()), std::future_status::ready);
  EXPECT_EQ(b_finished.wait_for(qm_test::patience()), std::future_status::ready);
}

}  // namespace
