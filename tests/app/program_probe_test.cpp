// The program as a player starts it (program_probe) under Xvfb, in real processes: links arrive
// as clicked at start and on a second launch, whose activation reaches the running window; and
// closing the window while a background job still runs ends the process without running
// static destructors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/fake_discord.h"
#include "own_web_processes.h"
#include "patience.h"
#include "process.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class ProgramProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.path() / "run");
    ::chmod((dir.path() / "run").c_str(), 0700);
  }
  void TearDown() override {
    for (pid_t pid : started) qm_test::end_if_running(pid);
  }

  // The environment of one start: folders of this test's own, so that no other run meets it.
  std::map<std::string, std::string> environment() const {
    return {{"XDG_DATA_HOME", (dir.path() / "data").string()},
            {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
            {"XDG_CACHE_HOME", (dir.path() / "cache").string()},
            {"XDG_RUNTIME_DIR", (dir.path() / "run").string()},
            {"QM_PROBE_REPORT", report().string()}};
  }
  fs::path report() const { return dir.path() / "report"; }
  fs::path output() const { return dir.path() / "output"; }

  pid_t start(std::vector<std::string> arguments, std::map<std::string, std::string> extra) {
    auto env = environment();
    for (auto& [name, value] : extra) env[name] = value;
    arguments.insert(arguments.begin(), QM_PROGRAM_PROBE);
    started.push_back(qm_test::spawn_process(arguments, output(), env));
    return started.back();
  }

  std::vector<json> reports() const {
    std::ifstream file(report());
    std::vector<json> out;
    for (std::string line; std::getline(file, line);) out.push_back(json::parse(line));
    return out;
  }
  // The reports once there are `count`, or what there is after qm_test::patience().
  std::vector<json> wait_reports(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + qm_test::patience();
    auto seen = reports();
    while (seen.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
      seen = reports();
    }
    return seen;
  }
  std::string program_output() const {
    std::ifstream file(output());
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

  qm_test::TempDir dir;
  qm_test::AwaitWebKitHelpers helpers;
  std::vector<pid_t> started;
};

TEST_F(ProgramProbe, LinksArriveAsClickedAtStartAndFromASecondLaunch) {
  struct Case {
    const char* what;
    std::string start, start_seen;
    std::string later, later_seen;
  };
  const Case cases[] = {
      {"escapes", "quillmarrow://davet?kod=a%26b&x=1", "quillmarrow://davet?kod=a%26b&x=1",
       "quillmarrow://davet/a%2Fb?k=%2B%3D", "quillmarrow://davet/a%2Fb?k=%2B%3D"},
      {"non-ASCII",
       "quillmarrow://davet?ad=Ay\xC5\x9F"
       "e",
       "quillmarrow://davet?ad=Ay%C5%9Fe",
       "QUILLMARROW://davet?ad=\xC3\x87"
       "a",
       "quillmarrow://davet?ad=%C3%87a"},
      {"malformed escapes", "quillmarrow://davet?oran=50%", "quillmarrow://davet?oran=50%",
       "quillmarrow://davet?k=%zz", "quillmarrow://davet?k=%zz"},
  };
  int round = 0;
  for (const auto& c : cases) {
    fs::remove(report());
    const pid_t first = start({c.start}, {{"QM_PROBE_EXIT_AFTER", "2"}});
    auto seen = wait_reports(1);
    ASSERT_EQ(seen.size(), 1u) << c.what << "\n" << program_output();
    EXPECT_EQ(seen[0]["davet_al"], c.start_seen) << c.what;

    // The desktop's startup id of the later launch reaches the running window.
    const std::string startup_id = "qm-probe-" + std::to_string(++round) + "_TIME4242";
    const pid_t later = start({c.later}, {{"DESKTOP_STARTUP_ID", startup_id}});
    EXPECT_EQ(qm_test::wait_process(later), 0) << c.what << "\n" << program_output();
    seen = wait_reports(2);
    ASSERT_EQ(seen.size(), 2u) << c.what << "\n" << program_output();
    EXPECT_EQ(seen[1]["olay"], c.later_seen) << c.what;
    EXPECT_EQ(seen[1]["startup_id"], startup_id) << c.what;
    EXPECT_EQ(qm_test::wait_process(first), 0) << c.what << "\n" << program_output();
  }
}

TEST_F(ProgramProbe, ClosingTheWindowEndsAtOnceWhileABackgroundJobRuns) {
  // A Discord that takes the handshake and never answers: the presence job waits on it.
  qm_test::FakeDiscord discord(dir.path() / "run" / "discord-ipc-0",
                               qm_test::FakeDiscord::Reply::none);
  const fs::path close_flag = dir.path() / "close";
  const pid_t program =
      start({}, {{"QM_PROBE_PRESENCE", "1"}, {"QM_PROBE_CLOSE_WHEN", close_flag.string()}});
  const auto frames = discord.wait_frames(1);
  ASSERT_EQ(frames.size(), 1u) << program_output();
  ASSERT_EQ(frames[0].opcode, 0u);  // the handshake: the job now waits for its answer
  std::ofstream(close_flag) << "x";
  EXPECT_EQ(qm_test::wait_process(program), 0) << program_output();
  EXPECT_EQ(program_output().find("static destructors ran"), std::string::npos) << program_output();
  EXPECT_TRUE(discord.wait_hang_ups(1));  // the socket went with the process
}

}  // namespace
