// "kabuk_denetle" and "kabuk_guncelle" against the local HTTPS test server, with a publisher's
// key made by minisign and a test "installer" script that leaves a marker file.
#include "app/game/kabuk_guncelle.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/manifest/app_manifest.h"
#include "app/startup/dispatch_command.h"
#include "app/game/self_update_settings.h"
#include "build_settings.h"
#include "support/block_on.h"
#include "support/minisign_signer.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class RecordingEvents : public core::EventSink {
 public:
  void emit(std::string_view event, std::string_view payload_json) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), json::parse(payload_json));
  }
  std::vector<std::pair<std::string, json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, json>> events_;
};

class ShellUpdate : public ::testing::Test {
 protected:
  qm_test::MinisignSigner signer;
  qm_test::TestServer server;
  qm_test::TempDir cache;
  qm_test::TempDir scratch;
  fs::path marker = scratch.path() / "kuruldu";
  // The script ends before its padding, which makes the download span many chunks.
  std::string installer = "#!/bin/sh\nprintf '%s' \"$1\" > '" + marker.string() + "'\nexit 0\n#" +
                          std::string(300000, 'x') + "\n";

  void publish(const std::string& version, const std::string& signature) {
    server.put_file("kurulum", installer);
    json manifest = {
        {"version", version},
        {"notes", "yeni"},
        {"pub_date", "2026-12-01T00:00:00Z"},
        {"platforms",
         {{"linux-x86_64", {{"url", server.base_url() + "/kurulum"}, {"signature", signature}}}}}};
    server.put_file("guncelleme/latest.json", manifest.dump());
  }

  core::SelfUpdateSettings settings() const {
    core::SelfUpdateSettings s;
    s.endpoints = {qm_test::unreachable_base_url() + "/guncelleme/latest.json",
                   server.base_url() + "/guncelleme/latest.json"};
    s.public_key = signer.public_key();
    s.current_version = "1.0.20";
    s.cache_dir = cache.path() / "kabuk";
    s.installer_arguments = {"--passive"};
    s.client.extra_ca_pem = server.ca_pem();
    return s;
  }

  struct Outcome {
    base::Result<nlohmann::ordered_json> answer;
    bool ended;
  };
  Outcome update(const std::shared_ptr<RecordingEvents>& events) {
    auto ended = std::make_shared<bool>(false);
    auto answer =
        qm_test::block_on(app::answer_self_update(settings(), events, [ended] { *ended = true; }));
    return {std::move(answer), *ended};
  }

  bool cache_is_empty() const {
    return !fs::exists(cache.path() / "kabuk") || fs::is_empty(cache.path() / "kabuk");
  }

  // Waits for the detached installer's marker and answers what it wrote.
  std::string installer_marker() const {
    for (int i = 0; i < 200 && (!fs::exists(marker) || qm_test::read_file(marker).empty()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fs::exists(marker) ? qm_test::read_file(marker) : std::string("(not started)");
  }
};

TEST_F(ShellUpdate, CheckThroughTheDispatcherAnswersTheNewerVersion) {
  publish("1.0.21", signer.sign(installer));
  app::CommandTable table;
  const core::SelfUpdateSettings s = settings();
  table.kabuk_denetle = [s](webshell::AppHandle) { return app::answer_self_update_check(s); };
  std::promise<webshell::Answer> answered;
  webshell::Request request{
      "kabuk_denetle", json(nullptr), "oyun", webshell::AppHandle(),
      webshell::Responder([&](webshell::Answer a) { answered.set_value(std::move(a)); })};
  ASSERT_TRUE(app::dispatch_command(table, request));
  auto future = answered.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const webshell::Answer answer = future.get();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, json("1.0.21"));
}

TEST_F(ShellUpdate, CheckAnswersNullWhenCurrent) {
  publish("1.0.20", signer.sign(installer));
  const auto answer = qm_test::block_on(app::answer_self_update_check(settings()));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, json(nullptr));
}

TEST_F(ShellUpdate, AVerifiedInstallerIsStartedPassiveAndTheProgramEnds) {
  publish("1.0.21", signer.sign(installer));
  // What an earlier run left: its started installer, and a file that is not the facility's.
  fs::create_directories(cache.path() / "kabuk");
  const fs::path earlier = cache.path() / "kabuk" / "kabuk-guncelleme-1-5-0.indiriliyor";
  const fs::path foreign = cache.path() / "kabuk" / "notlar.txt";
  std::ofstream(earlier) << "old";
  std::ofstream(foreign) << "keep";
  auto events = std::make_shared<RecordingEvents>();
  const Outcome outcome = update(events);
  ASSERT_TRUE(outcome.answer.ok()) << outcome.answer.error();
  EXPECT_TRUE(outcome.ended);
  EXPECT_EQ(installer_marker(), "--passive");
  EXPECT_FALSE(fs::exists(earlier));
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_EQ(fs::status(cache.path() / "kabuk").permissions() & fs::perms::all,
            fs::perms::owner_all);

  // The announced length drives the percentage: the first event at the first chunk, then one
  // per change of the whole percentage, the last at 100 with every byte counted.
  const auto seen = events->events();
  ASSERT_GE(seen.size(), 2u);
  ASSERT_LE(seen.size(), 101u);
  int last_percent = -1;
  std::uint64_t last_inen = 0;
  for (const auto& [name, payload] : seen) {
    EXPECT_EQ(name, "kabuk-ilerleme");
    EXPECT_EQ(payload["asama"], "indiriliyor");
    EXPECT_EQ(payload["toplam"], installer.size());
    EXPECT_GT(payload["yuzde"].get<int>(), last_percent) << payload;
    EXPECT_GT(payload["inen"].get<std::uint64_t>(), last_inen) << payload;
    last_percent = payload["yuzde"].get<int>();
    last_inen = payload["inen"].get<std::uint64_t>();
  }
  EXPECT_LT(seen.front().second["inen"].get<std::uint64_t>(), installer.size());
  EXPECT_EQ(seen.back().second["yuzde"], 100);
  EXPECT_EQ(seen.back().second["inen"], installer.size());
}

TEST_F(ShellUpdate, WithoutAnAnnouncedLengthOneEventAtTheFirstChunk) {
  publish("1.0.21", signer.sign(installer));
  server.set_rules({{.path = "/kurulum", .chunked = true}});
  auto events = std::make_shared<RecordingEvents>();
  const Outcome outcome = update(events);
  ASSERT_TRUE(outcome.answer.ok()) << outcome.answer.error();
  EXPECT_EQ(installer_marker(), "--passive");
  const auto seen = events->events();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].second["toplam"], 0);
  EXPECT_EQ(seen[0].second["yuzde"], 0);
  EXPECT_GT(seen[0].second["inen"].get<std::uint64_t>(), 0u);
  EXPECT_LT(seen[0].second["inen"].get<std::uint64_t>(), installer.size());
}

TEST_F(ShellUpdate, AFailingSignatureDeletesTheDownloadAndStartsNothing) {
  const qm_test::MinisignSigner stranger;
  struct Case {
    const char* name;
    std::string signature;
  };
  const std::vector<Case> cases = {
      {"other key", stranger.sign(installer)},
      {"other bytes", signer.sign(installer + "# tampered\n")},
      {"not a signature", "bm90IGEgc2lnbmF0dXJl"},
  };
  for (const Case& c : cases) {
    publish("1.0.21", c.signature);
    auto events = std::make_shared<RecordingEvents>();
    const Outcome outcome = update(events);
    ASSERT_FALSE(outcome.answer.ok()) << c.name;
    EXPECT_EQ(outcome.answer.error().rfind("guncelleme imzasi dogrulanamadi: ", 0), 0u)
        << c.name << ": " << outcome.answer.error();
    EXPECT_FALSE(outcome.ended) << c.name;
    EXPECT_TRUE(cache_is_empty()) << c.name;
    // The check comes after the whole download was reported.
    const auto seen = events->events();
    ASSERT_FALSE(seen.empty()) << c.name;
    EXPECT_EQ(seen.back().second["yuzde"], 100) << c.name;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ShellUpdate, AWithdrawnReleaseIsNotFound) {
  publish("1.0.20", signer.sign(installer));
  const Outcome outcome = update(std::make_shared<RecordingEvents>());
  ASSERT_FALSE(outcome.answer.ok());
  EXPECT_EQ(outcome.answer.error(), "guncelleme bulunamadi");
  EXPECT_TRUE(server.requests("/kurulum").empty());
}

TEST_F(ShellUpdate, AFailedDownloadRejectsAndLeavesNothing) {
  publish("1.0.21", signer.sign(installer));
  server.set_rules({{.path = "/kurulum", .status = 404}});
  const Outcome outcome = update(std::make_shared<RecordingEvents>());
  ASSERT_FALSE(outcome.answer.ok());
  EXPECT_EQ(outcome.answer.error(), "guncelleme indirilemedi: HTTP 404 Not Found");
  EXPECT_FALSE(outcome.ended);
  EXPECT_TRUE(cache_is_empty());
}

TEST_F(ShellUpdate, ABrokenOffDownloadRejectsAndLeavesNothing) {
  publish("1.0.21", signer.sign(installer));
  server.set_rules({{.path = "/kurulum", .drop_after = 5}});
  const Outcome outcome = update(std::make_shared<RecordingEvents>());
  ASSERT_FALSE(outcome.answer.ok());
  EXPECT_EQ(outcome.answer.error().rfind("guncelleme indirilemedi: ", 0), 0u)
      << outcome.answer.error();
  EXPECT_FALSE(outcome.ended);
  EXPECT_TRUE(cache_is_empty());
}

TEST_F(ShellUpdate, ACacheFolderThatIsNotOurOwnIsNotUsed) {
  publish("1.0.21", signer.sign(installer));
  // A link planted where the cache folder should be: whoever controls its target could swap
  // the installer between its check and its start.
  fs::create_directories(scratch.path() / "elsewhere");
  fs::create_directory_symlink(scratch.path() / "elsewhere", cache.path() / "kabuk");
  const Outcome outcome = update(std::make_shared<RecordingEvents>());
  ASSERT_FALSE(outcome.answer.ok());
  EXPECT_EQ(outcome.answer.error(),
            "guncelleme indirilemedi: " + (cache.path() / "kabuk").string() + ": not a folder");
  EXPECT_FALSE(outcome.ended);
  EXPECT_TRUE(fs::is_empty(scratch.path() / "elsewhere"));
}

TEST(OpenSelfUpdater, TakesTheManifestsUpdaterSettings) {
  qm_test::TempDir cache;
  setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
  auto manifest = app::build_manifest(app::EmbeddedAssetTable{});
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  const auto settings = app::open_self_updater(manifest->config);
  ASSERT_TRUE(settings.ok()) << settings.error();
  EXPECT_EQ(settings->endpoints,
            (std::vector<std::string>{
                std::string(build_settings::update_server) + "/guncelleme/latest.json",
                std::string(build_settings::api_server) + "/guncelleme/latest.json"}));
  EXPECT_EQ(settings->public_key, build_settings::public_key);
  EXPECT_EQ(settings->current_version, "1.0.20");
  EXPECT_EQ(settings->installer_arguments, std::vector<std::string>{"--passive"});
  EXPECT_EQ(settings->cache_dir, cache.path() / "com.quillmarrow.game");
}

TEST(OpenSelfUpdater, RefusesBrokenSettings) {
  struct Case {
    const char* name;
    std::optional<json> updater;  // none: no "updater" entry at all
    std::string error;
  };
  const json good = {{"endpoints", {"https://a/guncelleme/latest.json"}},
                     {"pubkey", "a2V5"},
                     {"windows", {{"installMode", "passive"}}}};
  auto with = [&](const char* key, json value) {
    json changed = good;
    changed[key] = std::move(value);
    return changed;
  };
  const std::vector<Case> cases{
      {"missing", std::nullopt, "no updater settings"},
      {"endpoints as text", with("endpoints", "https://a"), "endpoints"},
      {"an endpoint not a text", with("endpoints", {1}), "endpoints"},
      {"no key", with("pubkey", nullptr), "pubkey"},
      {"unknown install mode", with("windows", {{"installMode", "loud"}}), "installMode \"loud\""},
  };
  for (const Case& c : cases) {
    webshell::AppConfig config;
    config.version = "1.0.20";
    config.identifier = "com.quillmarrow.game";
    if (c.updater) config.plugin_settings["updater"] = *c.updater;
    const auto settings = app::open_self_updater(config);
    ASSERT_FALSE(settings.ok()) << c.name;
    EXPECT_EQ(settings.error(), "guncelleme ayarlari okunamadi: " + c.error) << c.name;
  }
}

}  // namespace
