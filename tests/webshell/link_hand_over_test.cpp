// Real processes of link_probe under Xvfb: a later launch hands its link to the running copy
// and ends; a copy killed without a chance to tidy up does not keep the next one from starting.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "own_web_processes.h"
#include "patience.h"
#include "process.h"
#include "temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LinkHandOverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Its own identifier: other tests may run probes at the same time.
    setenv("PROBE_ID", ("com.example.probe" + std::to_string(getpid())).c_str(), 1);
    setenv("PROBE_DATA", (dir.path() / "data").c_str(), 1);
  }

  pid_t start(const fs::path& report, std::vector<std::string> arguments) {
    setenv("PROBE_REPORT", report.c_str(), 1);
    arguments.insert(arguments.begin(), QM_LINK_PROBE);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, QM_LINK_PROBE, nullptr, nullptr, argv.data(), environ), 0);
    started.push_back(pid);
    return pid;
  }
  void TearDown() override {
    for (pid_t pid : started) qm_test::end_if_running(pid);
  }

  static std::vector<std::string> lines(const fs::path& report) {
    std::ifstream file(report);
    std::vector<std::string> out;
    for (std::string line; std::getline(file, line);) out.push_back(line);
    return out;
  }

  static bool wait_ready(const fs::path& report) {
    const auto deadline = std::chrono::steady_clock::now() + qm_test::patience();
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& line : lines(report)) {
        if (line == "ready") return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // The exit code, or -1 when the process did not end in time (it is then killed).
  static int wait_exit(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + qm_test::patience();
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid)
        return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
      std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }

  qm_test::TempDir dir;
  qm_test::AwaitWebKitHelpers helpers;
  std::vector<pid_t> started;
};

TEST_F(LinkHandOverTest, LaterLaunchHandsItsLinkToTheRunningCopyAndEnds) {
  const auto first_report = dir.path() / "first";
  const auto second_report = dir.path() / "second";
  const pid_t first = start(first_report, {"qmprobe://start/1"});
  ASSERT_TRUE(wait_ready(first_report)) << "the first copy never became ready";

  const pid_t second = start(second_report, {"QMPROBE://davet/2"});
  EXPECT_EQ(wait_exit(second), 0);
  EXPECT_EQ(wait_exit(first), 0);
  // The link reached the facility's event before the app's callback, scheme lower-cased.
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  const std::vector<std::string> expected = {
      R"(current ["qmprobe://start/1"])",
      "ready",
      R"(new-url ["qmprobe://davet/2"])",
      std::string(R"(second [")") + QM_LINK_PROBE + R"(","QMPROBE://davet/2"] )" + cwd,
  };
  EXPECT_EQ(lines(first_report), expected);
  EXPECT_FALSE(fs::exists(second_report)) << "the later copy ran its setup";
}

TEST_F(LinkHandOverTest, KilledCopyDoesNotBlockTheNext) {
  const auto killed_report = dir.path() / "killed";
  const pid_t killed = start(killed_report, {});
  ASSERT_TRUE(wait_ready(killed_report));
  kill(killed, SIGKILL);
  waitpid(killed, nullptr, 0);

  const auto next_report = dir.path() / "next";
  const pid_t next = start(next_report, {});
  ASSERT_TRUE(wait_ready(next_report)) << "the socket of the killed copy blocked the start";
  // The new copy is the one that answers now; a launch without a link still reaches it.
  const pid_t later = start(dir.path() / "later", {"--flag"});
  EXPECT_EQ(wait_exit(later), 0);
  EXPECT_EQ(wait_exit(next), 0);
  const auto seen = lines(next_report);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], "current null");
  EXPECT_TRUE(seen[2].starts_with(R"(second [")") &&
              seen[2].find(R"(,"--flag"])") != std::string::npos)
      << seen[2];
}

}  // namespace
