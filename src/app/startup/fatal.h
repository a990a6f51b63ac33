// The end of a start-up that cannot go on: the message on standard error, exit code 101.
#pragma once

#include <string_view>

namespace app {

inline constexpr int fatal_exit_code = 101;

// Writes `message` and a line break to standard error and ends the process at once, without
// running static destructors (other threads may still be running).
[[noreturn]] void fatal(std::string_view message);

}  // namespace app
