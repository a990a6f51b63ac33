// Where bubblewrap works, the web processes of a window run inside it: in PID and network
// namespaces of their own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "own_web_processes.h"
#include "shell_harness.h"
#include "webshell/sandbox.h"

namespace webshell {
namespace {

using testing::page_with;
using testing::run_shell;
using testing::ShellOptions;

using qm_test::own_web_processes;

// Reads the link under /proc that identifies a process's namespace of one kind; two processes
// share it when the texts are equal. readlink writes no terminator, so the length it returns sets
// the string's end. Failure gives an empty string.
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
    // Other commands are declined, so the harness treats them as not handled.
    if (request.name != "inspect") return false;
    // Taken while the page waits for this reply, so its web process is running at that moment.
    web = own_web_processes();
    request.responder.resolve(nullptr);
    return true;
  };
  // The page awaits `inspect` before it reports its result, and that report ends the run, so the
  // list is filled by then.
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
