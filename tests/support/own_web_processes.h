// The web processes the calling process started, directly or through the bubblewrap sandbox,
// read from /proc (WebKitGTK names them "WebKitWebProcess"; the kernel keeps the first 15
// bytes of a name), and the wait for WebKit's helper processes to be gone.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "patience.h"

namespace qm_test {

namespace detail {

// Every process as pid -> (parent, name).
inline std::map<pid_t, std::pair<pid_t, std::string>> all_processes() {
  std::map<pid_t, std::pair<pid_t, std::string>> all;
  DIR* proc = opendir("/proc");
  if (!proc) return {};
  while (const dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    // Read with the plain calls: the process may end meanwhile, and a stream would throw.
    char buffer[1024];
    const int fd =
        ::open(("/proc/" + std::string(entry->d_name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0) continue;
    const std::string stat(buffer, static_cast<std::size_t>(n));
    // "pid (comm) state ppid ...": comm may hold spaces, so read around its parentheses.
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    // A zombie has ended; only its parent's reaping is left.
    if (stat.compare(close + 2, 1, "Z") == 0) continue;
    all[pid] = {static_cast<pid_t>(std::atoi(stat.c_str() + close + 4)),
                stat.substr(open + 1, close - open - 1)};
  }
  closedir(proc);
  return all;
}

// The processes of `all` named one of `names` that descend from this process.
inline std::vector<pid_t> own_named(const std::map<pid_t, std::pair<pid_t, std::string>>& all,
                                    std::initializer_list<std::string_view> names) {
  std::vector<pid_t> found;
  for (const auto& [pid, info] : all) {
    if (std::find(names.begin(), names.end(), info.second) == names.end()) continue;
    for (pid_t up = info.first; up > 1;) {
      if (up == getpid()) {
        found.push_back(pid);
        break;
      }
      const auto it = all.find(up);
      if (it == all.end()) break;
      up = it->second.first;
    }
  }
  return found;
}

}  // namespace detail

inline std::vector<pid_t> own_web_processes() {
  return detail::own_named(detail::all_processes(), {"WebKitWebProces"});
}

// Waits, running the main loop, until no helper process of WebKit started by this process
// runs any more (web and network processes, the sandbox and its bus proxy), for at most
// qm_test::patience(); true when none is left. Once a test's web views and their context are
// gone these end by themselves, the sandbox's bwrap a moment later: until then they may still
// write into the app's data folder, so a test waits for this before it removes that folder.
inline bool await_webkit_helpers_gone() {
  const auto until = std::chrono::steady_clock::now() + patience();
  for (;;) {
    const auto left = detail::own_named(
        detail::all_processes(),
        {"WebKitWebProces", "WebKitNetworkPr", "WebKitGPUProces", "bwrap", "xdg-dbus-proxy"});
    if (left.empty()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(10 * 1000);
  }
}

// For a test that runs programs with web views as child processes: adopts the orphans they
// leave (a program that ends through its own exit path leaves its web, network and sandbox
// processes to end by themselves), and when it goes waits until they are gone, so that none of
// them still writes into the test's folders when those are removed. Declare it after the
// folders: it goes first.
class AwaitWebKitHelpers {
 public:
  AwaitWebKitHelpers() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~AwaitWebKitHelpers() { await_webkit_helpers_gone(); }
  AwaitWebKitHelpers(const AwaitWebKitHelpers&) = delete;
  AwaitWebKitHelpers& operator=(const AwaitWebKitHelpers&) = delete;
};

}  // namespace qm_test
