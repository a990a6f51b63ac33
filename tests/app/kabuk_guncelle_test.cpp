// "kabuk_denetle" and "kabuk_guncelle" against the local HTTPS test server, with a publisher's
// key made by minisign and a test "installer" script that leaves a marker file.
#include "app/kabuk_guncelle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/dispatch_command.h"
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
  std::string installer = "#!/bin/sh\nprintf '%s' \"$1\" > '" + marker.string() + "'\n";

  void publish(const std::string& version, const std::string& signature) {
    server.put_file("kurulum", installer);
    json manifest = {{"version", version},
                     {"notes", "yeni"},
                     {"pub_date", "2026-12-01T00:00:00Z"},
                     {"platforms",
                      {{"linux-x86_64",
                        {{"url", server.base_url() + "/kurulum"}, {"signature", signature}}}}}};
    server.put_file("guncelleme/latest.json", manifest.dump());
  }

  core::SelfUpdateSettings settings() const {
    core::SelfUpdateSettings s;
    s.endpoints = {qm_test::unreachable_base_url() + "/guncelleme/latest.json",
                   server.base_url() + "/guncelleme/latest.json"};
    s.public_key = signer.public_key();
    s.current_version = "1.0.20";
    s.cache_dir = cache.path();
    s.client.extra_ca_pem = server.ca_pem();
    return s;
  }

  struct Outcome {
    base::Result<json> answer;
    bool ended;
  };
  Outcome update(const std::shared_ptr<RecordingEvents>& events) {
    auto ended = std::make_shared<bool>(false);
    auto answer = qm_test::block_on(
        app::answer_self_update(settings(), events, [ended] { *ended = true; }));
    return {std::move(answer), *ended};
  }

  bool cache_is_empty() const { return fs::is_empty(cache.path()); }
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
  auto events = std::make_shared<RecordingEvents>();
  const Outcome outcome = update(events);
  ASSERT_TRUE(outcome.answer.ok()) << outcome.answer.error();
  EXPECT_TRUE(outcome.ended);
  // The installer runs detached; wait for its marker.
  for (int i = 0; i < 200 && !fs::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(fs::exists(marker));
  for (int i = 0; i < 200 && qm_test::read_file(marker).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(qm_test::read_file(marker), "--passive");
  // No announced length: exactly one event, at the first chunk.
  const auto seen = events->events();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "kabuk-ilerleme");
  EXPECT_EQ(seen[0].second, (json{{"asama", "indiriliyor"},
                                  {"inen", installer.size()},
                                  {"toplam", 0},
                                  {"yuzde", 0}}));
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
    EXPECT_EQ(events->events().size(), 1u) << c.name;  // the download's progress came first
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

}  // namespace
