#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "webshell/app.h"
#include "webshell/process_args.h"

extern char** environ;

namespace webshell {

void AppHandle::restart() const {
  // The same executable (even if its path was replaced meanwhile, the file now under that
  // path is the one to start) with the same arguments.
  const std::string exe = own_executable();
  auto args = own_arguments();
  if (!exe.empty() && !args.empty()) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv.data(), environ);
  }
  std::exit(0);
}

}  // namespace webshell
