// A process tree, for the benchmarks: its memory (the proportional set size, shared pages
// counted in part, of a process and every process below it, in KiB) and whether its web
// processes run in WebKit's sandbox.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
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

// `root` and every process below it.
inline std::vector<pid_t> process_tree(pid_t root) {
  const auto all = parents();
  std::vector<pid_t> tree;
  for (const auto& [pid, parent] : all) {
    for (pid_t up = pid; up > 1;) {
      if (up == root) {
        tree.push_back(pid);
        break;
      }
      const auto it = all.find(up);
      if (it == all.end()) break;
      up = it->second;
    }
  }
  return tree;
}

// PSS of `root` and all its descendants, and how many processes that is.
inline std::pair<long, int> tree_pss_kib(pid_t root) {
  long total = 0;
  int count = 0;
  for (const pid_t pid : process_tree(root)) {
    total += field_kib(pid, "smaps_rollup", "Pss");
    ++count;
  }
  return {total, count};
}

inline std::string read_link(const std::string& path) {
  char target[256];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// The web processes below `root` (WebKit names them "WebKitWebProcess"), and how many of them
// run in a PID namespace other than this process's: WebKit's sandbox puts each one in a new
// namespace through bubblewrap, and nothing else here does.
inline std::pair<int, int> sandboxed_web_processes(pid_t root) {
  const std::string own = read_link("/proc/self/ns/pid");
  int sandboxed = 0, web = 0;
  for (const pid_t pid : process_tree(root)) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("WebKitWebProces", 0) != 0) continue;  // the kernel keeps 15 characters
    ++web;
    const std::string ns = read_link("/proc/" + std::to_string(pid) + "/ns/pid");
    if (!ns.empty() && ns != own) ++sandboxed;
  }
  return {sandboxed, web};
}

}  // namespace bench
