#include "base/end_process.h"

#include <unistd.h>

#include <cstdio>

namespace base {

void end_process(int code) {
  std::fflush(nullptr);  // std::cout and std::cerr write through the C streams
  ::_exit(code);
}

}  // namespace base
