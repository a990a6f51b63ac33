// Memory of a process tree, for the benchmarks: the proportional set size (shared pages
// counted in part) of a process and every process below it, in KiB.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace bench {

inline std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> all;
  DIR* proc = opendir("/proc");
  if (!proc) return all;
  while (const dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream file("/proc/" + std::string(entry->d_name) + "/stat");
    const std::string stat{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    all[pid] = static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));
  }
  closedir(proc);
  return all;
}

inline long field_kib(pid_t pid, const char* file, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + ":", 0) == 0) return std::atol(line.c_str() + name.size() + 1);
  }
  return 0;
}

// PSS of `root` and all its descendants, and how many processes that is.
inline std::pair<long, int> tree_pss_kib(pid_t root) {
  const auto all = parents();
  long total = 0;
  int count = 0;
  for (const auto& [pid, parent] : all) {
    for (pid_t up = pid; up > 1;) {
      if (up == root) {
        total += field_kib(pid, "smaps_rollup", "Pss");
        ++count;
        break;
      }
      const auto it = all.find(up);
      if (it == all.end()) break;
      up = it->second;
    }
  }
  return {total, count};
}

}  // namespace bench
