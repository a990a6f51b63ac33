// The logging facade: records with a level and a target (the module that writes,
// such as "app_lib::cokme"). Nothing is kept until a sink is installed; the
// program installs none, tests install their own. Thread-safe: any thread may
// log, and the sink may be replaced while others log.
#pragma once

#include <functional>
#include <string_view>

namespace base::log {

enum class Level {
  error,  // a step failed and its result is lost
  warn,   // something went wrong but was handled
  info,   // a notable event of normal operation
  debug,  // detail for a developer
  trace,  // step-by-step detail
};

struct Record {
  Level level;
  std::string_view target;
  std::string_view text;
};

// Receives every record. Called on the logging thread, possibly by several
// threads at once; must not block for long. The views live only during the call.
using Sink = std::function<void(const Record&)>;

// Installs `sink`, replacing the previous one; an empty function removes it.
// A record being written while the sink is replaced goes to either one.
void set_sink(Sink sink);

// Whether a sink is installed: lets a caller skip building an expensive text.
bool enabled();

void write(Level level, std::string_view target, std::string_view text);

inline void error(std::string_view target, std::string_view text) {
  write(Level::error, target, text);
}
inline void warn(std::string_view target, std::string_view text) {
  write(Level::warn, target, text);
}
inline void info(std::string_view target, std::string_view text) {
  write(Level::info, target, text);
}
inline void debug(std::string_view target, std::string_view text) {
  write(Level::debug, target, text);
}
inline void trace(std::string_view target, std::string_view text) {
  write(Level::trace, target, text);
}

// "error", "warn", "info", "debug" or "trace".
std::string_view level_name(Level level);

}  // namespace base::log
