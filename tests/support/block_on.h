// Runs a coroutine on the shared runtime and blocks the calling (test) thread
// until it ends. For tests only: the program never blocks a thread on a task.
#pragma once

#include <future>
#include <utility>

#include "base/runtime.h"

namespace qm_test {

namespace detail {
template <class T>
asio::awaitable<void> fulfil(asio::awaitable<T> work, std::promise<T> promise) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(work);
      promise.set_value();
    } else {
      promise.set_value(co_await std::move(work));
    }
  } catch (...) {
    promise.set_exception(std::current_exception());
  }
}
}  // namespace detail

template <class T>
T block_on(asio::awaitable<T> work) {
  std::promise<T> promise;
  auto future = promise.get_future();
  base::spawn(detail::fulfil<T>(std::move(work), std::move(promise)));
  return future.get();
}

}  // namespace qm_test
