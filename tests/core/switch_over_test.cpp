// The switch from one version to the next, and the repair, stopped at each of their durable
// calls: the calls come in the order that keeps a whole version on disk (checked from a trace
// of them), a process killed before any one of them leaves a whole version served (or, for a
// repair, no game that looks ready), and the next run finishes the job.
#include <signal.h>

#include <gtest/gtest.h>

#include <cctype>
#include <regex>

#include "core/game_status.h"
#include "core/install/install_game.h"
#include "core/install/served_game_dir.h"
#include "driver_fixture.h"
#include "support/block_on.h"

namespace {

using install_test::Files;
using install_test::holds;
using install_test::list_names;

const Files first_files{
    {"index.html", "<html>1.0</html>"},
    {"js/oyun.js", install_test::noise(60000, 1)},
    {"css/stil.css", "body{}"},
};
const Files second_files{
    {"index.html", "<html>2.0</html>"},
    {"js/oyun.js", install_test::noise(60000, 1)},
    {"js/yeni.js", install_test::noise(30000, 2)},
    {"css/stil.css", "body{margin:0}"},
};
// The same version name published again with other files (a damaged install made whole).
const Files first_files_again{
    {"index.html", "<html>1.0 yeniden</html>"},
    {"js/oyun.js", install_test::noise(60000, 3)},
    {"css/stil.css", "body{}"},
};

// One switch-over: the version installed before, the one installed after.
struct Switch {
  const char* name;
  bool with_list;  // published with a file list: the second install goes by changed files
  bool reinstall;  // the second version has the first one's name
  bool refuse_exchange;
};

void PrintTo(const Switch& s, std::ostream* out) { *out << s.name; }

const Switch switches[] = {
    {"a new version from the full package", false, false, false},
    {"a new version by changed files", true, false, false},
    {"a reinstall of the served version", false, true, false},
    {"a reinstall where folders cannot be swapped", false, true, true},
};

class SwitchOver : public install_test::DriverFixture {
 protected:
  // Publishes and installs the first version, then publishes the second one.
  const Files& prepare(const Switch& s) {
    std::filesystem::remove_all(data);
    publisher.publish("1.0", first_files, s.with_list);
    EXPECT_EQ(run_driver(), 0) << install_test::read_file(output);
    if (s.reinstall) {
      publisher.publish("1.0", first_files_again, s.with_list);
      return first_files_again;
    }
    publisher.publish("2.0", second_files, s.with_list);
    return second_files;
  }
  static std::string second_name(const Switch& s) { return s.reinstall ? "1.0" : "2.0"; }
};

TEST_F(SwitchOver, TheDurableCallsComeInTheOrderThatKeepsAWholeVersion) {
  for (const Switch& s : switches) {
    SCOPED_TRACE(s.name);
    const Files& next = prepare(s);
    install_test::RecordingSteps::Options options;
    options.base = data;
    options.refuse_exchange = s.refuse_exchange;
    auto steps = std::make_shared<install_test::RecordingSteps>(options);
    core::GameRootCache cache;
    core::InstallSettings settings;
    settings.resolve_data_dir = [d = data]() -> base::Result<std::filesystem::path> { return d; };
    settings.root_cache = &cache;
    settings.manifest = server.manifest_settings(publisher.public_key());
    settings.client = server.client_settings();
    settings.steps = steps;
    auto installed = qm_test::block_on(core::oyun_indir(std::move(settings)));
    ASSERT_TRUE(installed.ok()) << installed.error();

    const std::string name = second_name(s);
    const std::string staging = "oyun/" + name + ".aciliyor";
    const std::string target = "oyun/" + name;
    // The new files on disk; the folder renamed into place and that flushed; only then the
    // marker, written and flushed under its temporary name, renamed, and the root flushed;
    // last the old version goes.
    std::vector<std::string> expected{"syncfs " + staging};
    if (!s.reinstall) {
      expected.push_back("rename " + staging + " " + target);
    } else if (!s.refuse_exchange) {
      expected.push_back("exchange " + staging + " " + target);
    } else {
      // The old folder steps aside before the new one comes in, and goes only at the end.
      expected.push_back("exchange " + staging + " " + target + " -> EINVAL");
      expected.push_back("remove_tree " + target + ".eski");
      expected.push_back("rename " + target + " " + target + ".eski");
      expected.push_back("rename " + staging + " " + target);
    }
    for (const std::string& line :
         std::vector<std::string>{"sync oyun", "write oyun/.etkin.yeni " + name,
                                  "rename oyun/.etkin.yeni oyun/.etkin", "sync oyun"}) {
      expected.push_back(line);
    }
    if (!s.reinstall) {
      expected.push_back("remove_tree oyun/1.0");
    } else if (!s.refuse_exchange) {
      expected.push_back("remove_tree " + staging);  // the old content, under the staging name
    } else {
      expected.push_back("remove_tree " + target + ".eski");
    }
    EXPECT_EQ(steps->lines(), expected);
    EXPECT_TRUE(holds(root / name, next));
    EXPECT_EQ(list_names(root), (std::vector<std::string>{".etkin", name}));
    EXPECT_EQ(core::get_served_game_dir(), root / name);
  }
}

// One case per switch-over, so that they run side by side.
class KillAtEachCall : public SwitchOver, public testing::WithParamInterface<Switch> {};

TEST_P(KillAtEachCall, LeavesAWholeVersionAndTheNextRunFinishes) {
  const Switch& s = GetParam();
  const Files& next = prepare(s);
  take_snapshot();

  const std::string refuse = s.refuse_exchange ? "exchange" : "";
  std::filesystem::remove(trace);
  ASSERT_EQ(run_driver({{"QM_TRACE", trace.string()}, {"QM_REFUSE", refuse}}), 0)
      << install_test::read_file(output);
  const std::vector<std::string> calls = durable_calls(trace);
  const auto marker = std::find(calls.begin(), calls.end(), "rename oyun/.etkin.yeni oyun/.etkin");
  ASSERT_NE(marker, calls.end());
  const int marker_call = static_cast<int>(marker - calls.begin());
  // Without a swap there is one moment with no version in place: the old folder aside, the
  // new one not yet renamed in. Both are whole, and the next run starts over from them.
  int gap_call = -1;
  if (s.refuse_exchange) {
    const auto rename_in =
        std::find(calls.begin(), calls.end(), "rename oyun/1.0.aciliyor oyun/1.0");
    ASSERT_NE(rename_in, calls.end());
    gap_call = static_cast<int>(rename_in - calls.begin());
  }

  for (int k = 0; k < static_cast<int>(calls.size()); ++k) {
    SCOPED_TRACE("killed before call " + std::to_string(k) + ": " + calls[k]);
    restore_snapshot();
    ASSERT_EQ(run_driver({{"QM_KILL_AT", std::to_string(k)}, {"QM_REFUSE", refuse}}), -SIGKILL)
        << install_test::read_file(output);

    // What a restarted program would serve.
    std::optional<core::ActiveVersion> active = core::read_active_version(root);
    if (k == gap_call) {
      EXPECT_FALSE(active.has_value());
    } else if (!s.reinstall) {
      ASSERT_TRUE(active.has_value());
      EXPECT_EQ(active->name, k <= marker_call ? "1.0" : "2.0");
      EXPECT_TRUE(holds(active->folder, k <= marker_call ? first_files : second_files));
    } else {
      ASSERT_TRUE(active.has_value());
      EXPECT_TRUE(holds(active->folder, first_files) || holds(active->folder, next));
    }

    ASSERT_EQ(run_driver({{"QM_REFUSE", refuse}}), 0) << install_test::read_file(output);
    active = core::read_active_version(root);
    ASSERT_TRUE(active.has_value());
    EXPECT_EQ(active->name, second_name(s));
    EXPECT_TRUE(holds(active->folder, next));
    EXPECT_EQ(list_names(root), (std::vector<std::string>{".etkin", second_name(s)}));
  }
}

INSTANTIATE_TEST_SUITE_P(Switches, KillAtEachCall, testing::ValuesIn(switches),
                         [](const testing::TestParamInfo<Switch>& info) {
                           // "a new version by changed files" -> "ANewVersionByChangedFiles"
                           std::string name;
                           bool word_start = true;
                           for (const char* c = info.param.name; *c != '\0'; ++c) {
                             const unsigned char ch = static_cast<unsigned char>(*c);
                             if (!std::isalnum(ch)) {
                               word_start = true;
                               continue;
                             }
                             name += word_start ? static_cast<char>(std::toupper(ch)) : *c;
                             word_start = false;
                           }
                           return name;
                         });

// Paths in a repair's trace with the trash folder's random suffix replaced by "*".
std::vector<std::string> without_suffix(std::vector<std::string> calls) {
  static const std::regex suffix("oyun\\.silinecek-[0-9a-f]{8}");
  for (std::string& call : calls) call = std::regex_replace(call, suffix, "oyun.silinecek-*");
  return calls;
}

class RepairCutShort : public install_test::DriverFixture {
 protected:
  core::GameStatus status() {
    core::GameRootCache cache;
    core::GameStatusSettings settings;
    settings.resolve_data_dir = [d = data]() -> base::Result<std::filesystem::path> { return d; };
    settings.root_cache = &cache;
    settings.manifest = server.manifest_settings(publisher.public_key());
    settings.client = server.client_settings();
    return qm_test::block_on(core::oyun_durumu(std::move(settings)));
  }
};

TEST_F(RepairCutShort, NeverLeavesAGameThatLooksReadyAndTheNextInstallCompletes) {
  publisher.publish("1.0", first_files, true);
  ASSERT_EQ(run_driver(), 0) << install_test::read_file(output);
  take_snapshot();

  struct Case {
    const char* name;
    const char* refuse;
    std::vector<std::string> calls;  // in this order
    int unpublished_after;           // from this call on, nothing may count as installed
  };
  const Case cases[] = {
      // The root leaves its place in one rename, that is flushed, and only then is deleted.
      {"the root renamed aside first",
       "",
       {"rename oyun oyun.silinecek-*", "sync .", "remove_tree oyun.silinecek-*"},
       1},
      // A root that cannot be renamed loses its marker first.
      {"the marker removed first",
       "folder-rename",
       {"rename oyun oyun.silinecek-* -> EBUSY", "remove oyun/.etkin", "remove oyun/.etkin.yeni",
        "sync oyun", "remove_tree oyun"},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restore_snapshot();
    std::filesystem::remove(trace);
    ASSERT_EQ(run_driver({{"QM_TRACE", trace.string()}, {"QM_REFUSE", c.refuse}}, true), 0)
        << install_test::read_file(output);
    EXPECT_EQ(without_suffix(durable_calls(trace)), c.calls);

    // Killed before each call; before the last one the tree is half deleted.
    for (int k = 0; k < static_cast<int>(c.calls.size()); ++k) {
      SCOPED_TRACE("killed before " + c.calls[k]);
      restore_snapshot();
      ASSERT_EQ(run_driver({{"QM_KILL_AT", std::to_string(k)}, {"QM_REFUSE", c.refuse}}, true),
                -SIGKILL)
          << install_test::read_file(output);
      const core::GameStatus after = status();
      ASSERT_EQ(after.uzak_surum, "1.0") << after.hata.value_or("");
      if (k >= c.unpublished_after) {
        EXPECT_FALSE(after.hazir);
        EXPECT_FALSE(after.kurulu);
      } else if (after.hazir) {
        // Nothing was touched yet: the game that looks ready is whole.
        EXPECT_TRUE(holds(root / "1.0", first_files));
      }

      ASSERT_EQ(run_driver(), 0) << install_test::read_file(output);
      EXPECT_TRUE(holds(root / "1.0", first_files));
      EXPECT_TRUE(status().hazir);
      // The trash is gone with the next install.
      EXPECT_EQ(list_names(data), (std::vector<std::string>{"oyun"}));
    }
  }
}

}  // namespace
