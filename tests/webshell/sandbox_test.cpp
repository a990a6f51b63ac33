// The up-front bubblewrap trial that decides whether WebKit's sandbox is turned on.
#include "webshell/sandbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "patience.h"
#include "temp_dir.h"

namespace webshell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path script(const fs::path& dir, const std::string& name, const std::string& body) {
  const auto path = dir / name;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

TEST(SandboxProbe, SaysWhyBubblewrapCannotServe) {
  qm_test::TempDir dir;
  const auto proxy = script(dir.path(), "proxy", "exit 0");
  const auto refused = script(dir.path(), "bwrap-refused",
                              "echo 'bwrap: setting up uid map: Permission denied' >&2\n"
                              "echo 'bwrap: Creating new namespace failed: Operation not "
                              "permitted' >&2\nexit 1");
  const auto silent = script(dir.path(), "bwrap-silent", "exit 3");
  // Sleeps far past the test's own patience: only the probe's limit ends it in time.
  const auto stuck = script(dir.path(), "bwrap-stuck",
                            "exec sleep " + std::to_string(3 * qm_test::patience().count()));
  const auto works = script(dir.path(), "bwrap-works", "exit 0");
  struct Case {
    fs::path bwrap, proxy;
    bool usable;
    std::string reason;
    bool meets_the_limit = false;
  };
  const Case cases[] = {
      {dir.path() / "none", proxy, false,
       (dir.path() / "none").string() + " is missing (package bubblewrap)"},
      {works, dir.path() / "none", false,
       (dir.path() / "none").string() + " is missing (package xdg-dbus-proxy)"},
      {refused, proxy, false, "bwrap: Creating new namespace failed: Operation not permitted"},
      {silent, proxy, false, silent.string() + " ended with exit code 3"},
      {stuck, proxy, false, stuck.string() + " did not finish within its time", true},
      {works, proxy, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bwrap.string());
    const auto started = std::chrono::steady_clock::now();
    // Only the stuck helper is meant to meet the limit; the others have to end before theirs,
    // however busy the machine.
    const auto probe = probe_sandbox(
        c.bwrap, c.proxy,
        c.meets_the_limit
            ? std::chrono::milliseconds(500)
            : std::chrono::duration_cast<std::chrono::milliseconds>(qm_test::patience()));
    EXPECT_EQ(probe.usable, c.usable);
    EXPECT_EQ(probe.reason, c.reason);
    // A stuck helper is ended at the limit, not waited for.
    if (c.meets_the_limit) {
      EXPECT_LT(std::chrono::steady_clock::now() - started, qm_test::patience());
    }
  }
}

}  // namespace
}  // namespace webshell
