#include "base/runtime.h"

#include <algorithm>
#include <thread>

#include "base/log.h"

namespace base {

namespace {

// Blocking jobs are few and short-lived (presence jobs, file work); a fixed
// pool avoids thread creation per job while bounding what runaway work can take.
constexpr std::size_t kBlockingThreads = 16;

std::size_t worker_count() { return std::max<std::size_t>(4, std::thread::hardware_concurrency()); }

}  // namespace

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : workers_(workers), blocking_(blocking_threads) {}

asio::any_io_executor Runtime::executor() { return workers_.get_executor(); }

asio::any_io_executor Runtime::blocking_executor() { return blocking_.get_executor(); }

Runtime& runtime() {
  // Leaked on purpose: tasks still running at exit are not waited for, and a
  // destructor would join the worker threads.
  static Runtime* const instance = new Runtime(worker_count(), kBlockingThreads);
  return *instance;
}

void spawn(asio::awaitable<void> task) {
  asio::co_spawn(
      asio::make_strand(runtime().executor()), std::move(task), [](std::exception_ptr e) {
        if (e)
          log::error("base::runtime", "task ended by exception: " + detail::describe_exception(e));
      });
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

namespace detail {

std::string describe_exception(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace detail

}  // namespace base
