#include <gtk/gtk.h>
#include <spawn.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/child_environment.h"
#include "base/end_process.h"
#include "webshell/app.h"
#include "webshell/app_state.h"
#include "webshell/main_thread.h"
#include "webshell/process_args.h"

namespace webshell {

namespace {

// How long a restarted process waits for the old one to end before it goes on anyway.
constexpr int kParentWaitSteps = 500;
constexpr long kParentWaitStepNanoseconds = 20'000'000;  // 10 s in all

// Starts `executable` with `args` (program path first) once this process has ended. The child
// waits between fork and exec, doing only what is safe in the child of a threaded process:
// it polls for its parent to change, which happens when this process exits.
void start_after_exit(const std::string& executable, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Made before the fork: the child of a threaded process may not allocate.
  base::ChildEnvironment environment;
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child != 0) return;  // the parent goes on to end; a failed fork starts nothing
  const timespec step{0, kParentWaitStepNanoseconds};
  for (int i = 0; i < kParentWaitSteps && ::getppid() == parent; ++i) ::nanosleep(&step, nullptr);
  ::execve(executable.c_str(), argv.data(), environment.envp());
  ::_exit(127);
}

}  // namespace

void AppHandle::restart() const {
  // The same executable (even if its path was replaced meanwhile, the file now under that
  // path is the one to start) with the same arguments.
  const std::string exe = own_executable();
  auto args = own_arguments();
  if (!exe.empty() && !args.empty()) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The environment the user started this copy with: the next copy decides its own.
    base::ChildEnvironment environment;
    pid_t child = 0;
    posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv.data(), environment.envp());
  }
  base::end_process(0);
}

void AppHandle::restart_into(std::string executable) const {
  if (!state_) return;
  // On the main thread, in the job that ends the loop. The new process waits for this one to
  // exit (its parent changes), so its single-instance claim meets no running copy.
  post_to_main([state = state_, executable = std::move(executable)] {
    auto args = own_arguments();
    if (args.empty()) args.emplace_back();
    args[0] = executable;
    start_after_exit(executable, std::move(args));
    state->exit_code = 0;
    if (state->loop_running) {
      state->loop_running = false;
      gtk_main_quit();
    }
  });
}

}  // namespace webshell
