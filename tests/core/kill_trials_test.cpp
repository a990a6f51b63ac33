// An install killed with SIGKILL at a random moment, then run again: the second run completes,
// every file of the installed version matches its signed list, and until the new version is
// switched in, the previous one is what a restarted program would serve. The trials run a
// separate driver process against the local test server; QM_KILL_TRIALS sets how many per
// kind (a few in the test suite, many in bench/kill9-trials.sh).
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "core/install/active_version.h"
#include "core/sha256.h"
#include "support/game_publisher.h"
#include "support/install_fixture.h"
#include "support/install_server.h"
#include "support/process.h"

namespace {

using Files = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

int trials_per_kind() {
  const char* text = std::getenv("QM_KILL_TRIALS");
  const int n = text == nullptr ? 0 : std::atoi(text);
  return n > 0 ? n : 3;
}

// A version of a few hundred files, some of them large enough to take a while to write.
Files version_files(unsigned seed, const Files& base = {}) {
  Files files = base;
  files["index.html"] = "<html>" + std::to_string(seed) + "</html>";
  for (unsigned i = 0; i < 150; ++i) {
    // The second version changes every tenth file and adds a few.
    if (!base.empty() && i % 10 != 0) continue;
    files["varlik/" + std::to_string(i % 17) + "/d" + std::to_string(i) + ".bin"] =
        install_test::noise(i % 50 == 0 ? 800000 : 10000 + i * 37, seed * 1000 + i);
  }
  if (!base.empty()) files["yeni/ek.js"] = install_test::noise(200000, seed);
  return files;
}

// Whether the folder holds exactly these files' contents (extra files are allowed: a list
// describes the game's files, and the folder also holds the list itself).
::testing::AssertionResult holds(const std::filesystem::path& folder, const Files& files) {
  for (const auto& [path, content] : files) {
    std::string got = install_test::read_file(folder / path);
    if (*core::sha256_hex(got) != *core::sha256_hex(content)) {
      return ::testing::AssertionFailure() << path << " differs in " << folder;
    }
  }
  return ::testing::AssertionSuccess();
}

class KillTrials : public testing::Test {
 protected:
  install_test::TempDir dir;
  install_test::InstallServer server;
  install_test::GamePublisher publisher{server.served(), dir.path() / "yayin"};
  std::filesystem::path data = dir.path() / "veri";
  std::filesystem::path root = data / "oyun";
  std::filesystem::path snapshot = dir.path() / "ilk";
  std::filesystem::path ca_file = dir.path() / "ca.pem";
  std::filesystem::path output = dir.path() / "driver.log";

  void SetUp() override {
    install_test::write_file(ca_file, server.client_settings().extra_ca_pem);
  }

  pid_t start_driver() {
    return qm_test::spawn_process(
        {QM_INSTALL_DRIVER, data.string(), server.manifest_settings("").update_server,
         publisher.public_key(), ca_file.string()},
        output);
  }

  int run_driver() {
    std::optional<int> code = qm_test::wait_process(start_driver());
    return code.value_or(-1000);
  }

  void restore_first_version() {
    std::filesystem::remove_all(data);
    std::filesystem::copy(snapshot, data, std::filesystem::copy_options::recursive);
  }

  struct Counts {
    int trials = 0;
    int previous_served = 0;  // killed before the switch
    int new_served = 0;       // killed after the switch
    int finished = 0;         // the run ended before the kill
  };

  // Installs `first`, publishes `second` (with or without a list), then kills installs of it.
  Counts run_trials(const Files& first, const Files& second, bool second_has_list) {
    publisher.publish("1.0", first);
    EXPECT_EQ(run_driver(), 0) << install_test::read_file(output);
    std::filesystem::copy(data, snapshot, std::filesystem::copy_options::recursive);
    publisher.publish("2.0", second, second_has_list);

    // An uninterrupted run sets the span within which the kills fall.
    const auto started = Clock::now();
    EXPECT_EQ(run_driver(), 0) << install_test::read_file(output);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
    EXPECT_TRUE(holds(root / "2.0", second));

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<std::int64_t> moment(0, span.count() * 11 / 10);
    Counts counts;
    for (int trial = 0; trial < trials_per_kind(); ++trial) {
      restore_first_version();
      const pid_t pid = start_driver();
      std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
      ::kill(pid, SIGKILL);
      const std::optional<int> code = qm_test::wait_process(pid);
      ++counts.trials;
      if (code == 0) ++counts.finished;

      std::optional<core::ActiveVersion> active = core::read_active_version(root);
      if (!active) {
        ADD_FAILURE() << "trial " << trial << ": no version is served after the kill";
        continue;
      }
      if (active->name == "1.0") {
        ++counts.previous_served;
        EXPECT_TRUE(holds(active->folder, first)) << "trial " << trial;
      } else {
        EXPECT_EQ(active->name, "2.0");
        if (code != 0) ++counts.new_served;
        EXPECT_TRUE(holds(active->folder, second)) << "trial " << trial;
      }

      EXPECT_EQ(run_driver(), 0) << "trial " << trial << ": " << install_test::read_file(output);
      active = core::read_active_version(root);
      if (!active) {
        ADD_FAILURE() << "trial " << trial << ": nothing served after the restart";
        continue;
      }
      EXPECT_EQ(active->name, "2.0");
      EXPECT_TRUE(holds(active->folder, second)) << "trial " << trial;
      EXPECT_EQ(install_test::list_names(root), (std::vector<std::string>{".etkin", "2.0"}))
          << "trial " << trial;
    }
    return counts;
  }

  static void report(const std::string& kind, const Counts& c) {
    std::cout << "kill9 " << kind << ": trials=" << c.trials
              << " previous_served=" << c.previous_served << " new_served=" << c.new_served
              << " finished_before_kill=" << c.finished << std::endl;
  }
};

TEST_F(KillTrials, FullInstall) {
  const Files first = version_files(1);
  Counts counts = run_trials(first, version_files(2, first), false);
  report("full", counts);
  EXPECT_EQ(counts.trials, trials_per_kind());
}

TEST_F(KillTrials, ChangedFileUpdate) {
  const Files first = version_files(1);
  Counts counts = run_trials(first, version_files(2, first), true);
  report("changed-files", counts);
  EXPECT_EQ(counts.trials, trials_per_kind());
}

}  // namespace
