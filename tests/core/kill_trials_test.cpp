// An install killed with SIGKILL at a random moment, then run again: the second run completes,
// every file of the installed version matches its signed list, and until the new version is
// switched in, the previous one is what a restarted program would serve. The trials run a
// separate driver process against the local test server; QM_KILL_TRIALS sets how many per
// kind (a few in the test suite, many in bench/kill9-trials.sh). The moments are drawn in
// turn from the three stretches of an uninterrupted run (the download, the unpack and the
// switch-over), and the driver's own trace tells where each kill really fell; the outcome
// is checked against that.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <thread>

#include "driver_fixture.h"

namespace {

using install_test::Files;
using install_test::holds;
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

// Where in the run a kill fell, from the driver's trace.
enum class Stretch {
  download,   // before the new files were being unpacked (or assembled)
  unpack,     // unpacking, or taking over and fetching changed files; no durable call yet
  switching,  // a durable call made, the marker not yet renamed
  after,      // the marker renamed: the new version is the active one
  count,
};
const char* const stretch_names[] = {"before_unpack", "during_unpack", "during_switch",
                                     "after_switch"};

struct Marks {
  long long unpack = -1;  // time of the first "aciliyor" event
  long long change = -1;  // time of the first durable call
  long long marker = -1;  // time the marker rename was traced
};

bool is_durable(const std::string& kind) {
  return kind != "start" && kind != "checkpoint" && kind != "olay" && kind != "kill";
}

Marks read_marks(const std::filesystem::path& trace) {
  Marks marks;
  for (const auto& words : install_test::read_trace(trace)) {
    const long long at = std::stoll(words.back());
    if (words[0] == "olay" && words.size() > 2 && words[1] == "aciliyor" && marks.unpack < 0) {
      marks.unpack = at;
    }
    if (is_durable(words[0]) && marks.change < 0) marks.change = at;
    if (words[0] == "rename" && words.size() > 2 && words[1] == "oyun/.etkin.yeni")
      marks.marker = at;
  }
  return marks;
}

Stretch stretch_of(const Marks& m) {
  if (m.marker >= 0) return Stretch::after;
  if (m.change >= 0) return Stretch::switching;
  if (m.unpack >= 0) return Stretch::unpack;
  return Stretch::download;
}

long long since_epoch_us(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

class KillTrials : public install_test::DriverFixture {
 protected:
  struct Counts {
    int trials = 0;
    int stretch[static_cast<int>(Stretch::count)] = {};
    int finished = 0;  // the run ended before the kill
  };

  // Installs `first`, publishes `second` (with or without a list), then kills installs of it.
  Counts run_trials(const Files& first, const Files& second, bool second_has_list) {
    publisher.publish("1.0", first);
    EXPECT_EQ(run_driver(), 0) << install_test::read_file(output);
    take_snapshot();
    publisher.publish("2.0", second, second_has_list);

    // An uninterrupted run gives the stretches, as times since the driver was started.
    std::filesystem::remove(trace);
    const auto started = Clock::now();
    EXPECT_EQ(run_driver({{"QM_TRACE", trace.string()}}), 0) << install_test::read_file(output);
    const long long end = since_epoch_us(Clock::now()) - since_epoch_us(started);
    EXPECT_TRUE(holds(root / "2.0", second));
    Marks marks = read_marks(trace);
    EXPECT_GE(marks.unpack, 0);
    EXPECT_GE(marks.change, marks.unpack);
    const long long unpack = marks.unpack - since_epoch_us(started);
    const long long change = marks.change - since_epoch_us(started);
    // Each stretch is aimed at from its own start as the trace shows it, so that a machine
    // slower or faster than in the uninterrupted run does not shift every kill elsewhere: a
    // random moment of the download from the start, of the unpack from its first event, of
    // the switch-over (and after it) from its first durable call.
    struct Aim {
      bool (*started)(const Marks&);
      long long span;
    };
    const Aim aims[] = {
        {[](const Marks&) { return true; }, unpack},
        {[](const Marks& m) { return m.unpack >= 0; }, change - unpack},
        {[](const Marks& m) { return m.change >= 0; }, end * 11 / 10 - change},
    };

    std::mt19937 random(std::random_device{}());
    Counts counts;
    for (int trial = 0; trial < trials_per_kind(); ++trial) {
      SCOPED_TRACE("trial " + std::to_string(trial));
      restore_snapshot();
      std::filesystem::remove(trace);
      const Aim& aim = aims[trial % 3];
      std::uniform_int_distribution<long long> moment(0, std::max(0LL, aim.span));
      const pid_t pid = start_driver({{"QM_TRACE", trace.string()}});
      const auto give_up = Clock::now() + qm_test::patience();
      std::optional<int> code;  // the run ended before it could be killed
      while (!aim.started(read_marks(trace)) && !(code = qm_test::poll_process(pid)) &&
             Clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      if (!code) {
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(pid, SIGKILL);
        code = qm_test::wait_process(pid);
      }
      ++counts.trials;

      const Stretch stretch = stretch_of(read_marks(trace));
      if (code == 0) {
        ++counts.finished;
      } else {
        EXPECT_EQ(code, -SIGKILL);
        ++counts.stretch[static_cast<int>(stretch)];
      }
      std::optional<core::ActiveVersion> active = core::read_active_version(root);
      if (!active) {
        ADD_FAILURE() << "no version is served after a kill "
                      << stretch_names[static_cast<int>(stretch)];
        continue;
      }
      // Before the switch began, the previous version; after the marker, the new one; in
      // between either, whole.
      if (stretch == Stretch::download || stretch == Stretch::unpack) {
        EXPECT_EQ(active->name, "1.0");
      } else if (stretch == Stretch::after) {
        EXPECT_EQ(active->name, "2.0");
      }
      EXPECT_TRUE(holds(active->folder, active->name == "1.0" ? first : second));

      EXPECT_EQ(run_driver(), 0) << install_test::read_file(output);
      active = core::read_active_version(root);
      if (!active) {
        ADD_FAILURE() << "nothing served after the restart";
        continue;
      }
      EXPECT_EQ(active->name, "2.0");
      EXPECT_TRUE(holds(active->folder, second));
      EXPECT_EQ(install_test::list_names(root), (std::vector<std::string>{".etkin", "2.0"}));
    }
    return counts;
  }

  static void report(const std::string& kind, const Counts& c) {
    std::cout << "kill9 " << kind << ": trials=" << c.trials;
    for (int i = 0; i < static_cast<int>(Stretch::count); ++i) {
      std::cout << " " << stretch_names[i] << "=" << c.stretch[i];
    }
    std::cout << " finished_before_kill=" << c.finished << std::endl;
  }

  // Every trial is counted once: killed in one of the stretches, or finished first.
  static void expect_every_trial_placed(const Counts& c) {
    int placed = c.finished;
    for (int n : c.stretch) placed += n;
    EXPECT_EQ(c.trials, trials_per_kind());
    EXPECT_EQ(placed, c.trials);
  }
};

TEST_F(KillTrials, FullInstall) {
  const Files first = version_files(1);
  Counts counts = run_trials(first, version_files(2, first), false);
  report("full", counts);
  expect_every_trial_placed(counts);
}

TEST_F(KillTrials, ChangedFileUpdate) {
  const Files first = version_files(1);
  Counts counts = run_trials(first, version_files(2, first), true);
  report("changed-files", counts);
  expect_every_trial_placed(counts);
}

}  // namespace
