// The shared async runtime: one multi-threaded executor for every command task,
// timers, one-shot channels, bounded concurrency over a set of jobs, and a separate
// pool for blocking work. Built on standalone asio with C++20 coroutines.
//
// Tasks and strands: `spawn` starts each task on a strand of its own, so one task
// never runs on two threads at once, while different tasks run in parallel. The
// jobs of one `run_bounded` call run interleaved on one strand, inside the task
// that awaits them (like futures joined in one task): they overlap at their waits
// (network, timers, `run_blocking`), not in CPU work. Long CPU or blocking work
// belongs in `run_blocking`.
//
// Cancellation: a job that `run_bounded` drops is cancelled at its current wait,
// and every later wait of it throws asio::system_error(operation_aborted) so that
// it unwinds. The waits of this header (`sleep_for`, `Oneshot` receive,
// `run_blocking`) and asio's own I/O are all cancellable this way.
//
// Compiler fault, g++ 12.2 (Debian 12): a temporary of aggregate or lambda type
// that has a non-trivial destructor and sits in a co_await full-expression is
// destroyed twice, e.g. `co_await run_blocking([p = shared] { ... })` or
// `co_await f(Record{...})`; the shared count drops twice and memory is freed
// early. Bind such a value to a named variable and pass it with std::move.
// Types with their own constructors (std::string, std::vector, shared_ptr) are
// not affected. Remove this note once the project builds with g++ 13 or later.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"

namespace base {

// The process-wide runtime. Created on first use and never destroyed: running
// tasks are not waited for when the process exits.
class Runtime {
 public:
  Runtime(std::size_t workers, std::size_t blocking_threads);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The executor of the async tasks (not a strand).
  asio::any_io_executor executor();
  // The executor of the blocking pool; only `run_blocking` should need it.
  asio::any_io_executor blocking_executor();

 private:
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

// The shared runtime, created on first call (thread-safe).
Runtime& runtime();

// Starts a detached task on a strand of its own; nobody waits for it. An exception
// that escapes the task is logged under "base::runtime" and otherwise dropped.
void spawn(asio::awaitable<void> task);

// Suspends the calling task for `duration`; cancellable.
asio::awaitable<void> sleep_for(std::chrono::milliseconds duration);

namespace detail {

// Completes one waiting coroutine exactly once, from any thread, either with a
// value or by cancellation. The coroutine is resumed on its own executor, never
// on the thread that completes it (which may be the GTK main thread). A completion
// that comes before the coroutine is armed is kept until it is.
template <class Arg>
class WakeSlot {
 public:
  using Signature = void(std::exception_ptr, Arg);

  // Arms the slot with the handler of a suspended coroutine. Runs on the
  // coroutine's executor (inside the initiation).
  template <class Handler>
  void arm(const std::shared_ptr<WakeSlot>& self, Handler&& handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto waiter = std::make_unique<Waiter<std::decay_t<Handler>>>(std::forward<Handler>(handler));
    {
      std::unique_lock lock(mutex_);
      if (!pending_) {
        waiter_ = std::move(waiter);
      }
    }
    if (waiter) {  // completed before it was armed
      auto [error, value] = std::move(*pending_);
      waiter->post(error, std::move(value));
      return;
    }
    if (slot.is_connected()) {
      // Emitted on the coroutine's own executor; the posted resumption clears it
      // there, after this initiation has returned.
      slot.assign([weak = std::weak_ptr<WakeSlot>(self)](asio::cancellation_type type) {
        if (type == asio::cancellation_type::none) return;
        if (auto s = weak.lock()) {
          s->complete(std::make_exception_ptr(asio::system_error(asio::error::operation_aborted)),
                      Arg{});
        }
      });
    }
  }

  // Wakes the waiter; only the first completion counts. Any thread.
  void complete(std::exception_ptr error, Arg value) {
    std::unique_ptr<WaiterBase> waiter;
    {
      std::lock_guard lock(mutex_);
      if (completed_) return;
      completed_ = true;
      if (!waiter_) {
        pending_.emplace(error, std::move(value));
        return;
      }
      waiter = std::move(waiter_);
    }
    waiter->post(error, std::move(value));
  }

 private:
  struct WaiterBase {
    virtual ~WaiterBase() = default;
    virtual void post(std::exception_ptr error, Arg value) = 0;
  };

  template <class Handler>
  struct Waiter : WaiterBase {
    explicit Waiter(Handler h) : handler(std::move(h)) {}
    void post(std::exception_ptr error, Arg value) override {
      auto executor = asio::get_associated_executor(handler);
      asio::post(executor, [h = std::move(handler), error, v = std::move(value)]() mutable {
        auto slot = asio::get_associated_cancellation_slot(h);
        if (slot.is_connected()) slot.clear();
        std::move(h)(error, std::move(v));
      });
    }
    Handler handler;
  };

  std::mutex mutex_;
  bool completed_ = false;
  std::unique_ptr<WaiterBase> waiter_;                         // armed, not yet woken
  std::optional<std::pair<std::exception_ptr, Arg>> pending_;  // woken, not yet armed
};

template <class Arg>
asio::awaitable<Arg> wait_on(std::shared_ptr<WakeSlot<Arg>> slot) {
  return asio::async_initiate<decltype(asio::use_awaitable), typename WakeSlot<Arg>::Signature>(
      [slot](auto handler) mutable { slot->arm(slot, std::move(handler)); }, asio::use_awaitable);
}

}  // namespace detail

// A one-shot channel: one value, sent once from any thread (the GTK main thread
// included), awaited by one task on the runtime.
//
//   auto [tx, rx] = base::Oneshot<int>::make();
//   std::thread([tx = std::move(tx)]() mutable { std::move(tx).send(42); }).detach();
//   std::optional<int> v = co_await rx.receive();   // 42
//
// A sender destroyed without sending closes the channel: `receive` then answers
// std::nullopt instead of waiting forever.
template <class T>
class Oneshot {
  using Slot = detail::WakeSlot<std::optional<T>>;

 public:
  class Sender {
   public:
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        close();
        slot_ = std::move(other.slot_);
      }
      return *this;
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { close(); }

    // Delivers the value; a receiver that is gone simply never sees it.
    void send(T value) && {
      if (auto slot = std::move(slot_)) slot->complete(nullptr, std::optional<T>(std::move(value)));
    }

   private:
    friend class Oneshot;
    explicit Sender(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}

    void close() {
      if (auto slot = std::move(slot_)) slot->complete(nullptr, std::nullopt);
    }

    std::shared_ptr<Slot> slot_;
  };

  class Receiver {
   public:
    // The value, or std::nullopt when the sender was dropped without sending.
    // Answers once: a second call answers std::nullopt at once. Must be awaited on
    // the runtime; cancellable. The awaitable owns the channel: the Receiver itself
    // may go away before it is awaited.
    asio::awaitable<std::optional<T>> receive() {
      if (auto slot = std::move(slot_)) return detail::wait_on(std::move(slot));
      return nothing();
    }

   private:
    friend class Oneshot;
    explicit Receiver(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
    static asio::awaitable<std::optional<T>> nothing() { co_return std::nullopt; }

    std::shared_ptr<Slot> slot_;
  };

  static std::pair<Sender, Receiver> make() {
    auto slot = std::make_shared<Slot>();
    return {Sender(slot), Receiver(slot)};
  }
};

// A Oneshot sender shared by several parties that race to answer, such as a call and its time
// limit: the first value sent is the answer and later ones are dropped. Any thread may send.
// Held through a shared_ptr; when the last holder goes without sending, the channel closes as
// for a dropped Sender.
template <class T>
class FirstValue {
 public:
  explicit FirstValue(typename Oneshot<T>::Sender sender) : sender_(std::move(sender)) {}

  void send(T value) {
    std::optional<typename Oneshot<T>::Sender> sender;
    {
      std::lock_guard lock(mutex_);
      sender.swap(sender_);
    }
    if (sender) std::move(*sender).send(std::move(value));
  }

 private:
  std::mutex mutex_;
  std::optional<typename Oneshot<T>::Sender> sender_;
};

// Runs `fn` on the blocking pool and resumes the calling task, on its own
// executor, with fn's result. `fn` is moved to the pool and destroyed there before
// the caller resumes; if the caller is
// cancelled, it resumes at once with operation_aborted and the result of `fn`,
// which still runs to its end, is discarded. An exception thrown by `fn` is
// rethrown in the caller.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(F fn) {
  using R = std::invoke_result_t<F&>;
  using Value = std::conditional_t<std::is_void_v<R>, bool, R>;
  auto slot = std::make_shared<detail::WakeSlot<std::optional<Value>>>();
  asio::post(runtime().blocking_executor(), [slot, fn = std::move(fn)]() mutable {
    // The job, with all it captured, is destroyed before the caller resumes: the caller sees
    // the effects of those destructors (a lock released, a file closed) at once.
    std::optional<F> job(std::move(fn));
    try {
      if constexpr (std::is_void_v<R>) {
        (*job)();
        job.reset();
        slot->complete(nullptr, std::optional<Value>(true));
      } else {
        std::optional<Value> value((*job)());
        job.reset();
        slot->complete(nullptr, std::move(value));
      }
    } catch (...) {
      job.reset();
      slot->complete(std::current_exception(), std::nullopt);
    }
  });
  std::optional<Value> result = co_await detail::wait_on(std::move(slot));
  if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

namespace detail {

// The outcome of one job of run_bounded, kept where the job finished.
template <class T>
struct JobOutcome {
  std::optional<Result<T>> result;  // none when the job ended by an exception
  std::exception_ptr exception;
};

struct BoundedSet {
  explicit BoundedSet(const asio::any_io_executor& ex)
      : wake(ex, asio::steady_timer::time_point::max()) {}
  asio::steady_timer wake;            // cancelled to wake the coordinator
  std::vector<std::size_t> finished;  // indices of jobs that ended, not yet seen
  std::vector<std::unique_ptr<asio::cancellation_signal>> signals;  // one per job
  std::size_t running = 0;
};

std::string describe_exception(const std::exception_ptr& e);

template <class T>
asio::awaitable<void> run_job(asio::awaitable<Result<T>> job, JobOutcome<T>& out) {
  try {
    out.result.emplace(co_await std::move(job));
  } catch (...) {
    out.exception = std::current_exception();
  }
}

// Runs on one strand: the jobs, their completions and this coordinator.
template <class T>
asio::awaitable<void> run_bounded_on_strand(std::vector<asio::awaitable<Result<T>>>& jobs,
                                            std::size_t limit, std::vector<T>& values,
                                            std::optional<Error>& failure) {
  // The jobs hold references into this frame, so it must outlive them: a
  // cancellation of the caller stops the set but still waits for the jobs.
  co_await asio::this_coro::throw_if_cancelled(false);
  auto ex = co_await asio::this_coro::executor;
  auto set = std::make_shared<BoundedSet>(ex);
  std::vector<JobOutcome<T>> outcomes(jobs.size());
  set->signals.resize(jobs.size());
  std::size_t next = 0;
  bool stopping = false;

  auto start = [&](std::size_t index) {
    set->signals[index] = std::make_unique<asio::cancellation_signal>();
    ++set->running;
    asio::co_spawn(
        ex, run_job<T>(std::move(jobs[index]), outcomes[index]),
        asio::bind_cancellation_slot(set->signals[index]->slot(), [set, index](std::exception_ptr) {
          set->finished.push_back(index);
          --set->running;
          set->wake.cancel();
        }));
  };

  auto stop = [&] {
    stopping = true;
    for (auto& signal : set->signals) {
      if (signal) signal->emit(asio::cancellation_type::all);
    }
  };

  while (true) {
    while (!stopping && set->running < limit && next < jobs.size()) start(next++);
    if (set->running == 0 && set->finished.empty()) break;
    if (set->finished.empty()) {
      asio::error_code ignored;
      co_await set->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      set->wake.expires_at(asio::steady_timer::time_point::max());
    }
    asio::cancellation_state own_state = co_await asio::this_coro::cancellation_state;
    if (!stopping && own_state.cancelled() != asio::cancellation_type::none) {
      failure = err("cancelled");
      stop();
    }
    auto finished = std::move(set->finished);
    set->finished.clear();
    for (std::size_t index : finished) {
      set->signals[index].reset();
      if (stopping) continue;  // dropped: its result is discarded
      JobOutcome<T>& outcome = outcomes[index];
      if (outcome.result && outcome.result->ok()) {
        values.push_back(std::move(*outcome.result).value());
        continue;
      }
      failure = outcome.result ? std::move(*outcome.result).take_error()
                               : err(describe_exception(outcome.exception));
      stop();
    }
  }
  // Jobs never started are dropped unrun.
}

}  // namespace detail

// Runs the jobs with at most `limit` of them at a time (a limit of 0 counts as 1),
// starting them in order, and answers their values in the order they finished.
// The first failure ends the set: the running jobs are cancelled where they stand
// and awaited until they have unwound, the ones not yet started never run, and
// the failure is the answer. A job that ends by an exception counts as a failure
// with the exception's text.
//
// The jobs run on one strand inside the calling task (see the header comment):
// values they share need no lock among themselves.
template <class T>
asio::awaitable<Result<std::vector<T>>> run_bounded(std::vector<asio::awaitable<Result<T>>> jobs,
                                                    std::size_t limit) {
  if (limit == 0) limit = 1;
  std::vector<T> values;
  std::optional<Error> failure;
  auto ex = co_await asio::this_coro::executor;
  co_await asio::co_spawn(asio::make_strand(ex),
                          detail::run_bounded_on_strand<T>(jobs, limit, values, failure),
                          asio::use_awaitable);
  if (failure) co_return std::move(*failure);
  co_return values;
}

}  // namespace base
