// A player with the game installed gets to it soon whatever the update server does: it refuses
// connections, drops them, never completes a handshake, answers nothing, or sends a byte at a
// time, for the version manifest, the release manifest or the shell installer. Each case is one
// start of the program (quillmarrow_probed) in a home where the game is installed and current;
// the bound holds from the program's start to the game's page, and to the answer of the game's
// own "oyun_durumu", which the probe asks on the game's page as a game does.
//
// The refusing, dropping, silent and unanswering servers meet the limits as shipped. A trickle
// would take the shipped limits' full time (a 20-second deadline, a 60-second floor window), so
// those cases shorten them through QM_TEST_NETWORK_LIMITS, which only this test's copy of the
// program reads (CMakeLists.txt).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e_fixture.h"
#include "fault_port.h"
#include "test_server.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qm_e2e::Start;
using qm_test::FaultPort;
using qm_test::Rule;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

constexpr const char* kManifest = "/guncelleme/surum.json";
constexpr const char* kRelease = "/guncelleme/latest.json";

// The bounds are a player's, from the program's start. A loaded test machine, or the sanitizer
// build, makes the program's own work slower, not its waits on a server, so the time is taken
// apart: the time the pages spent waiting on the commands that ask the servers (the shell
// check and update, the status; the probe reports each call and answer) counts whole, and the
// rest (start-up, the launcher page's own work, loading the game's page) counts up to what a
// player's machine takes, kPlayerWork. Before these limits, each of those waits cost 15 s to
// 30 s per request, and a start cost 70 s and more.
constexpr milliseconds kPlayerWork = 3s;

// Shortened limits for the trickle cases: a status line within 1 s, a manifest within 2 s, a
// floor window of 2 s.
constexpr const char* kTestLimits = "answer=1000,document=2000,list=2000,floor_window=2000";

class ServerFaults : public qm_e2e::SampleEndToEnd {
 protected:
  void SetUp() override {
    SampleEndToEnd::SetUp();
    if (HasFatalFailure()) return;
    // The release manifest names the running version: no shell update, unless a case offers
    // one.
    offer(QM_E2E_RELEASE_OLD, manifest_of(QM_E2E_RELEASE_OLD));
    const Start install = start();
    ASSERT_EQ(install.code(), 0) << install.describe();
    ASSERT_NE(install.game_page(), nullptr) << install.describe();
    extra_environment_["QM_PROBE_OYUN_DURUMU"] = "1";
  }

  // The sample server again, its update server on `update_port` (0: a free port that the
  // program never asks, leaving the program's own to a fault port) and following `rules`.
  void serve(int update_port, const std::vector<Rule>& rules = {}) {
    server_.reset();
    const fs::path rules_file = work_.path() / "update-rules.json";
    qm_test::write_rules(rules_file, rules);
    server_ = std::make_unique<qm_test::SampleServer>(sample_, console_, update_port,
                                                      QM_E2E_API_PORT, rules_file);
  }

  // Offers the next version, its installer at `installer_base` (the update server when empty).
  void offer_next(const std::string& installer_base = {}) {
    json manifest = manifest_of(QM_E2E_RELEASE_NEW);
    if (!installer_base.empty()) {
      json& platform = manifest["platforms"]["linux-x86_64"];
      platform["url"] = installer_base + platform["url"].get<std::string>();
    }
    offer(QM_E2E_RELEASE_NEW, manifest);
  }
  static std::string installer_path() {
    return "/kabuk/" + installer_of(QM_E2E_RELEASE_NEW).filename().string();
  }

  struct Case {
    const char* name;
    std::function<void()> arrange;  // makes the update server misbehave
    milliseconds bound;
    bool shell_update_offered = false;
    // The release manifest failed on the update server, which otherwise answers: the status
    // commands after it ask the API server first.
    bool release_manifest_failed = false;
  };

  // Starts the program and checks that the game's page and the game's own status came within
  // the bound, and that the launcher page reached the game by the normal path.
  void expect_game_soon(const Case& c) {
    SCOPED_TRACE(c.name);
    const Start s = start();
    ASSERT_EQ(s.code(), 0) << s.describe();
    ASSERT_FALSE(s.pages.empty()) << s.describe();
    const json& launcher = s.pages.front();
    ASSERT_EQ(launcher["yol"], "/kabuk.html") << s.describe();
    const json* game = s.game_page();
    ASSERT_NE(game, nullptr) << s.describe();
    EXPECT_EQ((*game)["oyun_surumu"], "1.0.0");
    ASSERT_TRUE(s.game_status.contains("cevap")) << s.describe();
    // The API server answered: the game is current, nothing is wrong.
    EXPECT_EQ(s.game_status["cevap"]["hazir"], true) << s.describe();
    EXPECT_EQ(s.game_status["cevap"]["hata"], nullptr) << s.describe();

    // The waits on the commands whole, the rest up to kPlayerWork (see the top).
    const auto measured = [&](const json& report) {
      const milliseconds total(s.ms_until(report));
      const milliseconds waited(s.ms_in_commands_until(report));
      return waited + std::min(total - waited, kPlayerWork);
    };
    std::printf(
        "[%s] launcher page %lld ms; game page %lld ms, %lld ms of it in commands; "
        "game's status %lld ms, %lld ms of it in commands\n",
        c.name, static_cast<long long>(s.ms_until(launcher)),
        static_cast<long long>(s.ms_until(*game)),
        static_cast<long long>(s.ms_in_commands_until(*game)),
        static_cast<long long>(s.ms_until(s.game_status)),
        static_cast<long long>(s.ms_in_commands_until(s.game_status)));
    EXPECT_LE(measured(*game), c.bound) << s.describe();
    EXPECT_LE(measured(s.game_status), c.bound) << s.describe();

    // The shell update, when one was offered, failed and the page went on.
    const auto updates = s.answers_to("kabuk_guncelle", s.pids.front());
    if (c.shell_update_offered) {
      ASSERT_EQ(updates.size(), 1u) << s.describe();
      EXPECT_TRUE(updates[0].contains("ret")) << s.describe();
    } else {
      EXPECT_TRUE(updates.empty()) << s.describe();
    }
    EXPECT_EQ(s.pids.size(), 1u) << s.describe();

    if (c.release_manifest_failed) {
      EXPECT_TRUE(std::none_of(
          s.update_requests.begin(), s.update_requests.end(),
          [](const std::string& r) { return r.starts_with("GET /guncelleme/surum.json"); }))
          << s.describe();
      EXPECT_EQ(s.requests_under(kManifest).size(), 2u) << s.describe();
    }
  }
};

// The update server as a whole: the manifests come from the API server, and after the first
// failure the later status commands ask the API server first.
TEST_F(ServerFaults, UnreachableOrSilentUpdateServer) {
  std::optional<FaultPort> port;
  const std::vector<Case> cases = {
      {"refuses connections",
       [&] {
         serve(0);  // frees the update server's port first
         port.emplace(FaultPort::Kind::refusing, QM_E2E_UPDATE_PORT);
       },
       5s},
      {"drops connection attempts",
       [&] {
         serve(0);  // frees the update server's port first
         port.emplace(FaultPort::Kind::dropping, QM_E2E_UPDATE_PORT);
       },
       15s},
      {"never completes the handshake",
       [&] {
         serve(0);  // frees the update server's port first
         port.emplace(FaultPort::Kind::silent, QM_E2E_UPDATE_PORT);
       },
       15s},
      {"answers nothing", [&] { serve(QM_E2E_UPDATE_PORT, {Rule{.prefix = "/", .hang = true}}); },
       15s},
  };
  for (const Case& c : cases) {
    port.reset();
    c.arrange();
    expect_game_soon(c);
  }
}

// One document of the update server at a time, the server otherwise healthy; the installer also
// from a server that cannot be reached (the release manifest may name any https address).
TEST_F(ServerFaults, UpdateServerSilentForOneDocument) {
  std::optional<FaultPort> port;
  const std::vector<Case> cases = {
      {"version manifest answers nothing",
       [&] { serve(QM_E2E_UPDATE_PORT, {Rule{.path = kManifest, .hang = true}}); }, 15s},
      {"release manifest answers nothing",
       [&] { serve(QM_E2E_UPDATE_PORT, {Rule{.path = kRelease, .hang = true}}); }, 15s, false,
       true},
      {"installer answers nothing",
       [&] {
         offer_next();
         serve(QM_E2E_UPDATE_PORT, {Rule{.path = installer_path(), .hang = true}});
       },
       15s, true},
      {"installer's server refuses connections",
       [&] {
         port.emplace(FaultPort::Kind::refusing);
         offer_next("https://localhost:" + std::to_string(port->port()));
         serve(QM_E2E_UPDATE_PORT);
       },
       5s, true},
      {"installer's server drops connection attempts",
       [&] {
         port.emplace(FaultPort::Kind::dropping);
         offer_next("https://localhost:" + std::to_string(port->port()));
         serve(QM_E2E_UPDATE_PORT);
       },
       15s, true},
      {"installer's server never completes the handshake",
       [&] {
         port.emplace(FaultPort::Kind::silent);
         offer_next("https://localhost:" + std::to_string(port->port()));
         serve(QM_E2E_UPDATE_PORT);
       },
       15s, true},
  };
  for (const Case& c : cases) {
    port.reset();
    offer(QM_E2E_RELEASE_OLD, manifest_of(QM_E2E_RELEASE_OLD));
    c.arrange();
    expect_game_soon(c);
  }
}

// A byte at a time, never silent for the stall limit: the deadlines of the manifests and the
// speed floor of the installer end the wait (limits shortened, see the top).
TEST_F(ServerFaults, UpdateServerTricklesOneDocument) {
  extra_environment_["QM_TEST_NETWORK_LIMITS"] = kTestLimits;
  const std::vector<Case> cases = {
      {"version manifest body a byte every 300 ms",
       [&] { serve(QM_E2E_UPDATE_PORT, {Rule{.path = kManifest, .trickle_body_ms = 300}}); }, 15s},
      {"release manifest a byte every 300 ms",
       [&] { serve(QM_E2E_UPDATE_PORT, {Rule{.path = kRelease, .trickle_ms = 300}}); }, 15s, false,
       true},
      {"installer body a byte every 300 ms",
       [&] {
         offer_next();
         serve(QM_E2E_UPDATE_PORT, {Rule{.path = installer_path(), .trickle_body_ms = 300}});
       },
       15s, true},
  };
  for (const Case& c : cases) {
    offer(QM_E2E_RELEASE_OLD, manifest_of(QM_E2E_RELEASE_OLD));
    c.arrange();
    expect_game_soon(c);
  }
}

}  // namespace
