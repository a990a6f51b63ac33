/*
 * Starts child processes with posix_spawn and collects their end with waitpid. An ended child
 * keeps its pid until one of these functions reaps it; afterwards the number may go to another
 * process, so a reaped pid must not be waited for or stopped again.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace qm_test {

namespace {

// Exit code 3 gives 3 and death by SIGKILL gives -9, so the sign tells the two apart.
int code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status); }

}  // namespace

pid_t spawn_process(const std::vector<std::string>& argv, const std::filesystem::path& output,
                    const std::map<std::string, std::string>& env) {
  // Keyed by name, so a value from `env` replaces the inherited one instead of appearing beside
  // it.
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals != nullptr)
      merged[std::string(*entry, static_cast<std::size_t>(equals - *entry))] = equals + 1;
  }
  for (const auto& [name, value] : env) merged[name] = value;
  std::vector<std::string> env_texts;
  for (const auto& [name, value] : merged) env_texts.push_back(name + "=" + value);

  // These pointers refer into the strings of `argv` and `env_texts`, which must stay unchanged
  // until the spawn; that is why `env_texts` is filled completely first.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env_texts) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Must follow the open: standard error copies the descriptor that already leads to `output`.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, and does not search PATH.
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    throw std::runtime_error("cannot start " + argv.at(0) + ": " + std::strerror(spawned));
  }
  return pid;
}

std::optional<int> poll_process(pid_t pid) {
  int status = 0;
  // Both a running child (0) and a pid that is not our child (-1) give none.
  if (waitpid(pid, &status, WNOHANG) == pid) return code_of(status);
  return std::nullopt;
}

std::optional<int> wait_process(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Polling before the deadline check catches a child that ended during the last sleep.
    if (auto code = poll_process(pid)) return code;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  int status = 0;
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return std::nullopt;
}

void end_if_running(pid_t pid) {
  if (pid <= 0) return;
  int status = 0;
  // 0: ours and still running; the pid itself: it had ended and is reaped now; -1: not (or no
  // longer) a child of ours, which must not be signalled.
  if (waitpid(pid, &status, WNOHANG) != 0) return;
  // Until it is reaped the pid stays with this child, so the signal cannot hit another process
  // even if the child ends just now.
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

void stop_process(pid_t pid) {
  // kill with 0 would signal the test's whole process group.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  // Waits without a limit, so the child has to end on SIGTERM.
  waitpid(pid, &status, 0);
}

}  // namespace qm_test
