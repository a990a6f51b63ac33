/*
 * Prints a last message by its length, needing no terminating null, then ends the process.
 */
#include "app/startup/fatal.h"

#include <cstdio>

#include "base/end_process.h"

namespace app {

void fatal(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  base::end_process(fatal_exit_code);
}

}  // namespace app
