// The up-front bubblewrap trial that decides whether WebKit's sandbox is turned on.
#include "webshell/sandbox.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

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

TEST(SandboxEnvironment, TheVariableTurnsItOffAsWebKitReadsIt) {
  const std::pair<const char*, bool> cases[] = {
      {nullptr, false}, {"0", false}, {"1", true}, {"", true}, {"yes", true}, {"00", true},
  };
  for (const auto& [value, off] : cases) {
    const std::string reason = sandbox_off_by_environment(value);
    EXPECT_EQ(!reason.empty(), off) << (value ? value : "(unset)");
    if (off) {
      EXPECT_EQ(reason, "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set");
    }
  }
}

// Turned off by the environment, the pages run unsandboxed whatever the program asks: the
// player is told so, as when bubblewrap is refused.
TEST(SandboxEnvironment, SwitchedOffIsWarnedAbout) {
  setenv(kSandboxOffVariable, "1", 1);
  WebKitWebContext* context = webkit_web_context_new();
  ::testing::internal::CaptureStderr();
  const bool on = enable_sandbox_if_possible(context);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  unsetenv(kSandboxOffVariable);
  EXPECT_FALSE(on);
  EXPECT_FALSE(webkit_web_context_get_sandbox_enabled(context));
  EXPECT_EQ(printed,
            "warning: web pages run without the bubblewrap sandbox: "
            "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set\n");
  g_object_unref(context);
}

}  // namespace
}  // namespace webshell
