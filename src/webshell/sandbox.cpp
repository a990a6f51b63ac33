/*
 * Decides whether web processes can be sandboxed by running one harmless command through
 * bubblewrap and judging how it ends. The probe gives the child a pipe as standard error, drains
 * it until end of file or the deadline, reaps the child, and only then turns exit status and
 * output into a verdict. The enabling function acts on that verdict, and on failure passes the
 * reason on as a warning.
 */
#include "webshell/sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/file_io.h"
#include "base/log.h"

extern char** environ;

namespace webshell {

namespace {

using Clock = std::chrono::steady_clock;

// Tested before each append, so the kept text can pass it by almost one read: 511 bytes held plus
// 256 read gives 767.
constexpr std::size_t kMaxReasonBytes = 512;

bool executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// The last line bubblewrap wrote, without its line break: it names what the kernel refused.
std::string last_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // "a\nb\n" has become "a\nb" here and yields "b"; text made only of line breaks yields an empty
  // string, which makes the probe fall back to the exit status.
  const auto cut = text.rfind('\n');
  return cut == std::string::npos ? text : text.substr(cut + 1);
}

}  // namespace

SandboxProbe probe_sandbox(const std::string& bwrap, const std::string& dbus_proxy,
                           std::chrono::milliseconds limit) {
  if (!executable(bwrap)) return {false, bwrap + " is missing (package bubblewrap)"};
  if (!executable(dbus_proxy)) return {false, dbus_proxy + " is missing (package xdg-dbus-proxy)"};

  int pipe_fds[2];
  // Close-on-exec keeps both original ends out of bubblewrap; the copy that dup2 places on
  // standard error does not inherit the flag and stays open.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return {false, std::string("cannot make a pipe: ") + std::strerror(errno)};
  }
  base::UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDERR_FILENO);
  // The namespaces and mounts that WebKit's own launch of a web process needs.
  std::vector<std::string> args = {bwrap,
                                   "--die-with-parent",
                                   "--unshare-pid",
                                   "--unshare-ipc",
                                   "--unshare-uts",
                                   "--unshare-net",
                                   "--ro-bind",
                                   "/",
                                   "/",
                                   "--proc",
                                   "/proc",
                                   "--dev",
                                   "/dev",
                                   "--tmpfs",
                                   "/tmp",
                                   "/bin/true"};
  // These pointers refer into the strings of `args`, which must stay unchanged until the spawn.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, bwrap.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Has to happen before the reading loop: with a writer still open here, read() would never
  // report end of file and every probe would run to its deadline.
  write_end.reset();  // the child's copy is the only writer left
  // posix_spawn returns the error number directly, so errno is not consulted.
  if (spawned != 0) return {false, "cannot start " + bwrap + ": " + std::strerror(spawned)};

  std::string output;
  const auto deadline = Clock::now() + limit;
  bool timed_out = false;
  for (;;) {
    // Recomputed from the fixed deadline on each pass, so signals and small pieces of output
    // cannot stretch the limit. Less than one millisecond left rounds to 0 and counts as timed
    // out.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd entry{read_end.get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n > 0) {
      // Output beyond the cap is still read and dropped, so a talkative child does not block on a
      // full pipe.
      if (output.size() < kMaxReasonBytes) output.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // end of output: bubblewrap and its child are done with it
  }
  read_end.reset();
  // Killed before the wait, which has no time limit of its own; the child is not yet reaped, so
  // its pid cannot belong to another process.
  if (timed_out) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Tested before the status, which would otherwise report the SIGKILL sent above as the cause.
  if (timed_out) return {false, bwrap + " did not finish within its time"};
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {true, {}};
  std::string reason = last_line(output);
  if (reason.empty() && WIFEXITED(status)) {
    reason = bwrap + " ended with exit code " + std::to_string(WEXITSTATUS(status));
  } else if (reason.empty()) {
    reason = bwrap + " ended by signal " + std::to_string(WTERMSIG(status));
  }
  return {false, reason};
}

// The probe runs anew on each call, with the default paths and limit, and blocks the calling
// thread meanwhile.
bool enable_sandbox_if_possible(WebKitWebContext* context) {
  const SandboxProbe probe = probe_sandbox();
  if (probe.usable) {
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    return true;
  }
  const std::string text = "web pages run without the bubblewrap sandbox: " + probe.reason;
  base::log::warn("webshell::sandbox", text);
  std::fprintf(stderr, "warning: %s\n", text.c_str());
  return false;
}

}  // namespace webshell
