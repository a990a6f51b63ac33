// The web processes the calling process started, directly or through the bubblewrap sandbox,
// read from /proc (WebKitGTK names them "WebKitWebProcess"; the kernel keeps the first 15
// bytes of a name).
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qm_test {

inline std::vector<pid_t> own_web_processes() {
  std::map<pid_t, std::pair<pid_t, std::string>> all;  // pid -> (parent, name)
  DIR* proc = opendir("/proc");
  if (!proc) return {};
  while (const dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream file("/proc/" + std::string(entry->d_name) + "/stat");
    const std::string stat{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // "pid (comm) state ppid ...": comm may hold spaces, so read around its parentheses.
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    all[pid] = {static_cast<pid_t>(std::atoi(stat.c_str() + close + 4)),
                stat.substr(open + 1, close - open - 1)};
  }
  closedir(proc);
  std::vector<pid_t> found;
  for (const auto& [pid, info] : all) {
    if (info.second != "WebKitWebProces") continue;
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

}  // namespace qm_test
