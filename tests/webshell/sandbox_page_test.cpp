// Where bubblewrap works, the web processes of a window run inside it: in PID and network
// namespaces of their own.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "shell_harness.h"
#include "webshell/sandbox.h"

namespace webshell {
namespace {

using testing::page_with;
using testing::run_shell;
using testing::ShellOptions;

// pid -> (parent, name) of every process.
std::map<pid_t, std::pair<pid_t, std::string>> processes() {
  std::map<pid_t, std::pair<pid_t, std::string>> all;
  DIR* proc = opendir("/proc");
  if (!proc) return all;
  while (const dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream file("/proc/" + std::string(entry->d_name) + "/stat");
    const std::string stat{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    all[pid] = {static_cast<pid_t>(std::atoi(stat.c_str() + close + 4)),
                stat.substr(open + 1, close - open - 1)};
  }
  closedir(proc);
  return all;
}

// The web processes started by this process, directly or through bubblewrap.
std::vector<pid_t> own_web_processes() {
  const auto all = processes();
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

std::string namespace_of(const std::string& pid, const char* kind) {
  char target[128] = {};
  const auto n = ::readlink(("/proc/" + pid + "/ns/" + kind).c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "";
}

TEST(SandboxPage, WebProcessesRunInNamespacesOfTheirOwn) {
  const auto probe = probe_sandbox();
  if (!probe.usable) GTEST_SKIP() << "no sandbox on this system: " << probe.reason;
  if (std::getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS")) {
    GTEST_SKIP() << "the environment turns WebKit's sandbox off";
  }
  ShellOptions options;
  std::vector<pid_t> web;
  options.handler = [&](Request& request) {
    if (request.name != "inspect") return false;
    web = own_web_processes();
    request.responder.resolve(nullptr);
    return true;
  };
  options.files["/index.html"] = page_with("await K.core.invoke('inspect'); result = 1;");
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure;
  ASSERT_FALSE(web.empty());
  for (pid_t pid : web) {
    SCOPED_TRACE(pid);
    for (const char* kind : {"pid", "net", "uts"}) {
      EXPECT_NE(namespace_of(std::to_string(pid), kind), namespace_of("self", kind)) << kind;
    }
  }
}

}  // namespace
}  // namespace webshell
