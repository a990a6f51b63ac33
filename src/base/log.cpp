#include "base/log.h"

#include <memory>
#include <mutex>

namespace base::log {

namespace {

// The sink is swapped as a whole and called outside the lock, so a slow sink
// or one that logs again never blocks or deadlocks the others.
std::mutex sink_mutex;
std::shared_ptr<const Sink> current_sink;

std::shared_ptr<const Sink> load_sink() {
  std::lock_guard lock(sink_mutex);
  return current_sink;
}

}  // namespace

void set_sink(Sink sink) {
  auto next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  std::lock_guard lock(sink_mutex);
  current_sink = std::move(next);
}

bool enabled() { return load_sink() != nullptr; }

void write(Level level, std::string_view target, std::string_view text) {
  if (auto sink = load_sink()) (*sink)(Record{level, target, text});
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::error:
      return "error";
    case Level::warn:
      return "warn";
    case Level::info:
      return "info";
    case Level::debug:
      return "debug";
    case Level::trace:
      return "trace";
  }
  return "unknown";
}

}  // namespace base::log
