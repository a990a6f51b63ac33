// Restart starts the same executable with the same arguments, then exits 0.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "patience.h"
#include "temp_dir.h"
#include "webshell/app.h"

namespace webshell {
namespace {

constexpr const char* kProbe = "WEBSHELL_RESTART_PROBE";

std::string own_cmdline() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(Restart, StartsTheSameExecutableWithTheSameArguments) {
  // The restarted copy runs this same test again: it reports and stops.
  if (const char* report = std::getenv(kProbe)) {
    const std::string partial = std::string(report) + ".partial";
    std::ofstream(partial, std::ios::binary) << own_cmdline();
    std::filesystem::rename(partial, report);  // appears whole
    std::_Exit(0);
  }
  qm_test::TempDir dir;
  const auto report = dir.path() / "restarted";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv(kProbe, report.c_str(), 1);
    AppHandle().restart();
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The new process is not our child; wait for its report.
  for (const auto until = std::chrono::steady_clock::now() + qm_test::patience();
       !std::filesystem::exists(report) && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::ifstream file(report, std::ios::binary);
  ASSERT_TRUE(file.good()) << "the restarted process never reported";
  const std::string args{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  EXPECT_EQ(args, own_cmdline());
}

}  // namespace
}  // namespace webshell
