// "kabuk_denetle" and "kabuk_guncelle" against the local HTTPS test server, with a publisher's
// key made by minisign and test "installer" scripts that leave a marker file and report what
// they installed.
#include "app/game/kabuk_guncelle.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/game/self_update_settings.h"
#include "app/manifest/app_manifest.h"
#include "app/startup/dispatch_command.h"
#include "build_settings.h"
#include "core/self_update/install_attempt.h"
#include "core/self_update/installer_signature.h"
#include "support/block_on.h"
#include "support/fault_port.h"
#include "support/minisign_signer.h"
#include "support/patience.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Collects what the command emits so that a test can judge the whole sequence once the answer is
// in. Both members take the mutex, so events may arrive on another thread than the one reading
// them, and `events` hands out a copy that the test can walk without holding the lock.
class RecordingEvents : public core::EventSink {
 public:
  void emit(std::string_view event, std::string_view payload_json) override {
    // The name is copied because a string_view need not outlive the call. The payload is kept
    // parsed, so comparisons ignore key order and spacing; text that is not JSON makes the parse
    // throw and is not recorded.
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

// Holds one publisher, one server and two folders for each test. The usual path is: `sign` the
// current `installer`, `publish` it, then `update` with `settings()`, and look at the marker, the
// cache, the attempt file and the events. Members are initialised in declaration order, and later
// ones read earlier ones: the paths need `scratch`, and `installer` needs the paths.
class ShellUpdate : public ::testing::Test {
 protected:
  qm_test::MinisignSigner signer;
  qm_test::TestServer server;
  qm_test::TempDir cache;
  qm_test::TempDir scratch;
  // Written by the installer script as its first act, so its absence proves that no installer was
  // started.
  fs::path marker = scratch.path() / "kuruldu";
  fs::path installed_program = scratch.path() / "quillmarrow";
  fs::path attempts = scratch.path() / "veri" / ".kabuk-guncelleme";

  // The path that the installers report as their program is a real file its owner may execute.
  // `update` only records the restart, so this script is not started by it.
  void SetUp() override {
    std::ofstream(installed_program) << "#!/bin/sh\n";
    fs::permissions(installed_program, fs::perms::owner_all);
  }

  // A stand-in installer: records its mode, checks the report option and reports `reports`
  // as installed; `body` runs before it reports. The padding after its end makes the download
  // span many chunks.
  std::string make_installer(const std::string& reports = "1.0.21",
                             const std::string& body = "") const {
    return "#!/bin/sh\nprintf '%s' \"$1\" > '" + marker.string() + "'\n" + body +
           "[ \"$2\" = --report ] || exit 9\nprintf 'program=%s\\nversion=%s\\n' '" +
           installed_program.string() + "' '" + reports + "' > \"$3\"\nexit 0\n#" +
           std::string(300000, 'x') + "\n";
  }
  // `sign` takes its bytes as an argument while `publish` serves this member and takes its size. A
  // test that changes it has to sign and publish again, or the signature on offer belongs to the
  // earlier bytes.
  std::string installer = make_installer();

  std::string sign(const std::string& bytes, const std::string& version = "1.0.21",
                   const qm_test::MinisignSigner* who = nullptr) const {
    // The trusted comment ties the signature to product, target and version, so an authentic
    // signature for 1.0.19 does not pass for 1.0.21. `who` changes the key alone: the comment
    // stays the expected one. The signature file is put in base64 for the manifest's text field.
    return qm_test::base64(
        (who ? who : &signer)
            ->signature_file(
                bytes, qm_test::MinisignSigner::Algorithm::prehashed,
                core::installer_trusted_comment("com.quillmarrow.game", "linux-x86_64", version)));
  }

  // Replaces both served files, so it can be called once per case in a loop. `size` makes the
  // manifest announce another length than the file really has; without it the two agree.
  void publish(const std::string& version, const std::string& signature,
               std::optional<std::uint64_t> size = std::nullopt) {
    server.put_file("kurulum", installer);
    // The installer's address is relative: it is fetched from the server whose manifest was taken,
    // as the full addresses in the download errors show.
    json manifest = {{"version", version},
                     {"notes", "yeni"},
                     {"pub_date", "2026-12-01T00:00:00Z"},
                     {"platforms",
                      {{"linux-x86_64",
                        {{"url", "/kurulum"},
                         {"signature", signature},
                         {"size", size.value_or(installer.size())}}}}}};
    server.put_file("guncelleme/latest.json", manifest.dump());
  }

  // Returns limits and paths under the test's own folders. The cache folder is named but not
  // created here, so a test can plant something in its place first.
  core::SelfUpdateSettings settings() const {
    core::SelfUpdateSettings s;
    // The first endpoint cannot be reached, so each test that keeps this list also proves that the
    // second one is tried after it.
    s.endpoints = {qm_test::unreachable_base_url() + "/guncelleme/latest.json",
                   server.base_url() + "/guncelleme/latest.json"};
    s.public_key = signer.public_key();
    s.current_version = "1.0.20";
    s.product = "com.quillmarrow.game";
    s.cache_dir = cache.path() / "kabuk";
    s.attempt_file = attempts;
    s.installer_arguments = {"--passive"};
    s.client.extra_ca_pem = server.ca_pem();
    // Held by pointer: copies of one settings object share what was learned about the servers,
    // while each new call of `settings()` starts with nothing learned.
    s.server_memory = std::make_shared<core::ServerMemory>();
    return s;
  }

  struct Outcome {
    base::Result<nlohmann::ordered_json> answer;
    std::optional<fs::path> restarted;  // the program the command restarted into
  };
  // The restart callback only stores the path, so the test process goes on and can check what
  // would have been started. The slot is on the heap and shared with the callback, and it is read
  // after `block_on` has returned; it stays empty when the command never asked for a restart.
  Outcome update(const std::shared_ptr<RecordingEvents>& events, core::SelfUpdateSettings s) const {
    auto restarted = std::make_shared<std::optional<fs::path>>();
    auto answer = qm_test::block_on(app::answer_self_update(
        std::move(s), events, [restarted](const fs::path& program) { *restarted = program; }));
    return {std::move(answer), *restarted};
  }
  Outcome update(const std::shared_ptr<RecordingEvents>& events) const {
    return update(events, settings());
  }

  // Goes by the name's beginning, so half-written downloads and finished installers both count. A
  // folder that was never created holds none, and files with other names are ignored.
  bool cache_holds_no_installer() const {
    const fs::path dir = cache.path() / "kabuk";
    if (!fs::exists(dir)) return true;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().filename().string().starts_with("kabuk-guncelleme-")) return false;
    }
    return true;
  }
  // Used to explain a failed expectation; it gives empty text when the installer left no log, so
  // that building the message cannot fail itself.
  std::string log_text() const {
    const fs::path log = cache.path() / "kabuk" / "kurulum.log";
    return fs::exists(log) ? qm_test::read_file(log) : std::string();
  }
};

// Goes through the command table instead of calling the function directly, so that the name, the
// table entry and the responder are covered together. The handler ignores its handle, so an empty
// one will do.
TEST_F(ShellUpdate, CheckThroughTheDispatcherAnswersTheNewerVersion) {
  publish("1.0.21", sign(installer));
  app::CommandTable table;
  const core::SelfUpdateSettings s = settings();
  table.kabuk_denetle = [s](webshell::AppHandle) { return app::answer_self_update_check(s); };
  std::promise<webshell::Answer> answered;
  webshell::Request request{
      "kabuk_denetle", json(nullptr), "oyun", webshell::AppHandle(),
      webshell::Responder([&](webshell::Answer a) { answered.set_value(std::move(a)); })};
  // True only says that the command was known and taken; the answer itself comes through the
  // responder and may come later, hence the bounded wait. A promise can be set once, so a second
  // answer would throw.
  ASSERT_TRUE(app::dispatch_command(table, request));
  auto future = answered.get_future();
  ASSERT_EQ(future.wait_for(qm_test::patience()), std::future_status::ready);
  const webshell::Answer answer = future.get();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, json("1.0.21"));
}

// The published version equals the current 1.0.20. For the check that is a successful null; the
// update command in the same situation fails instead.
TEST_F(ShellUpdate, CheckAnswersNullWhenCurrent) {
  publish("1.0.20", sign(installer, "1.0.20"));
  const auto answer = qm_test::block_on(app::answer_self_update_check(settings()));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, json(nullptr));
}

TEST_F(ShellUpdate, AVerifiedInstallerRunsPassiveThenTheInstalledProgramStarts) {
  publish("1.0.21", sign(installer));
  // What an earlier run left: an installer it never removed, and a file that is not the
  // facility's.
  fs::create_directories(cache.path() / "kabuk");
  const fs::path earlier = cache.path() / "kabuk" / "kabuk-guncelleme-1-5-0.indiriliyor";
  const fs::path foreign = cache.path() / "kabuk" / "notlar.txt";
  // The name carries the prefix that `cache_holds_no_installer` looks for, so the check further
  // down fails unless the command clears away this leftover as well as its own download.
  std::ofstream(earlier) << "old";
  std::ofstream(foreign) << "keep";
  auto events = std::make_shared<RecordingEvents>();
  const Outcome outcome = update(events);
  ASSERT_TRUE(outcome.answer.ok()) << outcome.answer.error();
  // The installer ran to its end before the restart, in passive mode.
  EXPECT_EQ(qm_test::read_file(marker), "--passive");
  EXPECT_EQ(outcome.restarted, installed_program);
  EXPECT_TRUE(cache_holds_no_installer());
  EXPECT_TRUE(fs::exists(foreign));
  // The test created this folder itself with the default mode, so finding exactly 0700 means the
  // command narrowed an existing folder and did not just create a new one that way.
  EXPECT_EQ(fs::status(cache.path() / "kabuk").permissions() & fs::perms::all,
            fs::perms::owner_all);
  // The attempt is recorded for a successful install too, under the version that was offered.
  const auto attempt = core::read_install_attempt(attempts);
  ASSERT_TRUE(attempt.has_value());
  EXPECT_EQ(attempt->version, "1.0.21");

  // The announced length drives the percentage: the first event at the first chunk, then one
  // per change of the whole percentage, the last at 100 with every byte counted; then one
  // "kuruluyor" once the installer is done.
  auto seen = events->events();
  // At least three: the first chunk, the 100 and "kuruluyor". At most 102: a strictly rising whole
  // percentage has 101 values from 0 to 100, and "kuruluyor" adds one.
  ASSERT_GE(seen.size(), 3u);
  ASSERT_LE(seen.size(), 102u);
  EXPECT_EQ(seen.back().first, "kabuk-ilerleme");
  EXPECT_EQ(seen.back().second,
            json({{"asama", "kuruluyor"}, {"inen", 0}, {"toplam", 0}, {"yuzde", 100}}));
  seen.pop_back();
  // Starts below zero so that a first event at 0 percent still counts as a rise.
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
  // The first event came before the whole file was there, so progress is told while the download
  // runs and not afterwards.
  EXPECT_LT(seen.front().second["inen"].get<std::uint64_t>(), installer.size());
  EXPECT_EQ(seen.back().second["yuzde"], 100);
  EXPECT_EQ(seen.back().second["inen"], installer.size());
}

TEST_F(ShellUpdate, WithoutAnAnnouncedLengthOneEventAtTheFirstChunk) {
  publish("1.0.21", sign(installer));
  // A chunked answer has no Content-Length. The manifest still gives the size, yet the expected
  // total and percentage are 0: progress goes by what the server announces, not by the manifest.
  server.set_rules({{.path = "/kurulum", .chunked = true}});
  auto events = std::make_shared<RecordingEvents>();
  const Outcome outcome = update(events);
  ASSERT_TRUE(outcome.answer.ok()) << outcome.answer.error();
  EXPECT_EQ(qm_test::read_file(marker), "--passive");
  const auto seen = events->events();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].second["toplam"], 0);
  EXPECT_EQ(seen[0].second["yuzde"], 0);
  EXPECT_GT(seen[0].second["inen"].get<std::uint64_t>(), 0u);
  EXPECT_LT(seen[0].second["inen"].get<std::uint64_t>(), installer.size());
  EXPECT_EQ(seen[1].second["asama"], "kuruluyor");
}

// Each case spoils one thing and leaves the rest right. `downloaded` tells the two moments of
// refusal apart: a wrong key, a wrong version or an unreadable signature is refused before the
// installer is fetched, whereas changed bytes can be noticed only once they have all arrived.
TEST_F(ShellUpdate, AnInstallerThatFailsItsCheckIsNeverRun) {
  const qm_test::MinisignSigner stranger;
  struct Case {
    const char* name;
    std::string signature;
    std::string error;
    bool downloaded;  // whether the check could only fail once the bytes were there
  };
  const std::vector<Case> cases = {
      {"other bytes", sign(installer + "# tampered\n"),
       "guncelleme imzasi dogrulanamadi: imza tutmadi", true},
      {"other key", sign(installer, "1.0.21", &stranger),
       "guncelleme imzasi dogrulanamadi: imza tutmadi", false},
      {"signed for an older version", sign(installer, "1.0.19"),
       "guncelleme imzasi dogrulanamadi: imza baska bir kurulum icin: quillmarrow-kurulum "
       "urun=com.quillmarrow.game hedef=linux-x86_64 surum=1.0.19",
       false},
      {"not a signature", "bm90IGEgc2lnbmF0dXJl", "guncelleme imzasi dogrulanamadi: imza bozuk",
       false},
  };
  for (const Case& c : cases) {
    server.clear_rules();
    // The server's request list grows over the whole loop, so each case compares with the count
    // from before it.
    const auto fetched_before = server.requests("/kurulum").size();
    publish("1.0.21", c.signature);
    auto events = std::make_shared<RecordingEvents>();
    const Outcome outcome = update(events);
    ASSERT_FALSE(outcome.answer.ok()) << c.name;
    // Refused at the check, the error names the endpoint it came from.
    EXPECT_NE(outcome.answer.error().find(c.error), std::string::npos)
        << c.name << ": " << outcome.answer.error();
    EXPECT_FALSE(outcome.restarted) << c.name;
    EXPECT_TRUE(cache_holds_no_installer()) << c.name;
    EXPECT_EQ(server.requests("/kurulum").size() > fetched_before, c.downloaded) << c.name;
    const auto seen = events->events();
    if (c.downloaded) {
      ASSERT_FALSE(seen.empty()) << c.name;
      EXPECT_EQ(seen.back().second["yuzde"], 100) << c.name;
    } else {
      EXPECT_TRUE(seen.empty()) << c.name;
    }
  }
  // Checked once after the loop, for all cases together: no script ran, and no attempt was
  // recorded, so a refused signature does not hold the version back as a failed install does.
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(fs::exists(attempts));
}

// The server offers just the version already running, as when a newer one was taken back between
// check and update. The command fails and the installer is not even requested.
TEST_F(ShellUpdate, AWithdrawnReleaseIsNotFound) {
  publish("1.0.20", sign(installer, "1.0.20"));
  const Outcome outcome = update(std::make_shared<RecordingEvents>());
  ASSERT_FALSE(outcome.answer.ok());
  EXPECT_EQ(outcome.answer.error(), "guncelleme bulunamadi");
  EXPECT_TRUE(server.requests("/kurulum").empty());
}

// Whatever goes wrong on the wire, the command fails, nothing is left and nothing is run.
TEST_F(ShellUpdate, ADownloadThatIsNotTheAnnouncedInstallerLeavesNothing) {
  const std::string size = std::to_string(installer.size());
  struct Case {
    const char* name;
    qm_test::Rule rule;
    std::optional<std::uint64_t> manifest_size;
    std::string error;  // the whole text, or its beginning when it ends in ": "
  };
  // The manifest's size is checked at three moments. An announced length that differs is refused
  // as such; without one, a download one byte over the size is refused as too long, and one that
  // ends a byte early as incomplete, with both counts in the text.
  const std::vector<Case> cases = {
      {"not found",
       {.path = "/kurulum", .status = 404},
       std::nullopt,
       "guncelleme indirilemedi: HTTP 404 Not Found"},
      {"broken off",
       {.path = "/kurulum", .drop_after = 5},
       std::nullopt,
       "guncelleme indirilemedi: "},
      {"announced length differs",
       {.path = "/kurulum"},
       installer.size() - 1,
       "guncelleme indirilemedi: sunucu " + size + " bayt bildirdi, beklenen " +
           std::to_string(installer.size() - 1)},
      {"longer than the manifest says",
       {.path = "/kurulum", .chunked = true},
       installer.size() - 1,
       "guncelleme indirilemedi: kurulum " + std::to_string(installer.size() - 1) +
           " bayttan uzun"},
      {"shorter than the manifest says",
       {.path = "/kurulum", .chunked = true},
       installer.size() + 1,
       "guncelleme indirilemedi: kurulum eksik indi (" + size + "/" +
           std::to_string(installer.size() + 1) + " bayt)"},
      // The game waits meanwhile: a server that does not begin to answer is left soon, and one
      // that crawls under the speed floor is cut, rather than waited on for hours.
      {"silent",
       {.path = "/kurulum", .hang = true},
       std::nullopt,
       "guncelleme indirilemedi: error sending request for url (" + server.base_url() +
           "/kurulum): no answer within 1500 ms"},
      {"a byte every 20 ms",
       {.path = "/kurulum", .trickle_body_ms = 20},
       std::nullopt,
       "guncelleme indirilemedi: error reading response body for url (" + server.base_url() +
           "/kurulum): less than 4096 bytes/s over 1500 ms"},
  };
  // The limits are shortened to keep the waits brief. One byte every 20 ms is about 50 bytes/s, or
  // 75 in the 1500 ms window, where the floor of 4096 bytes/s asks for 6144.
  auto s = settings();
  s.client.answer_timeout = std::chrono::milliseconds(1500);
  s.client.floor_bytes_per_second = 4096;
  s.client.floor_window = std::chrono::milliseconds(1500);
  for (const Case& c : cases) {
    publish("1.0.21", sign(installer), c.manifest_size);
    server.set_rules({c.rule});
    const Outcome outcome = update(std::make_shared<RecordingEvents>(), s);
    ASSERT_FALSE(outcome.answer.ok()) << c.name;
    if (c.error.ends_with(": ")) {
      // `rfind` from position 0 matches at the very start or not at all, so this is a prefix test.
      // What follows the prefix is left open.
      EXPECT_EQ(outcome.answer.error().rfind(c.error, 0), 0u) << outcome.answer.error();
    } else {
      EXPECT_EQ(outcome.answer.error(), c.error) << c.name;
    }
    EXPECT_FALSE(outcome.restarted) << c.name;
    EXPECT_TRUE(cache_holds_no_installer()) << c.name;
  }
  EXPECT_FALSE(fs::exists(marker));
}

// An endpoint that never answers is left at the answer limit, long before the connect limit
// (15 s), and the next check asks the other endpoint first.
TEST_F(ShellUpdate, ASilentEndpointIsLeftSoonAndAskedLastAfterwards) {
  publish("1.0.21", sign(installer));
  qm_test::FaultPort silent(qm_test::FaultPort::Kind::silent);
  auto s = settings();
  s.endpoints = {silent.base_url() + "/guncelleme/latest.json",
                 server.base_url() + "/guncelleme/latest.json"};
  s.client.answer_timeout = std::chrono::milliseconds(300);
  const auto started = std::chrono::steady_clock::now();
  const auto first = qm_test::block_on(app::answer_self_update_check(s));
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, json("1.0.21"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // Proves that the silent endpoint really was asked first; without this the quick answer could
  // come from the other server alone. Taking the count also clears it for the second check.
  EXPECT_EQ(silent.take_arrived(), 1);

  // Uses the same settings object, so the shared server memory still knows about the silent
  // endpoint. With a fresh `settings()` it would be asked first again.
  const auto second = qm_test::block_on(app::answer_self_update_check(s));
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(*second, json("1.0.21"));
  EXPECT_EQ(silent.take_arrived(), 0) << "the silent endpoint was asked again";
  EXPECT_EQ(server.requests("/guncelleme/latest.json").size(), 2u);
}

TEST_F(ShellUpdate, ACacheFolderThatIsNotOurOwnIsNotUsed) {
  publish("1.0.21", sign(installer));
  // A link planted where the cache folder should be: whoever controls its target could swap
  // the installer between its check and its start.
  fs::create_directories(scratch.path() / "elsewhere");
  fs::create_directory_symlink(scratch.path() / "elsewhere", cache.path() / "kabuk");
  const Outcome outcome = update(std::make_shared<RecordingEvents>());
  ASSERT_FALSE(outcome.answer.ok());
  EXPECT_EQ(outcome.answer.error(),
            "guncelleme indirilemedi: " + (cache.path() / "kabuk").string() + ": not a folder");
  EXPECT_FALSE(outcome.restarted);
  // The refusal comes before anything is written: nothing went through the link into its target.
  EXPECT_TRUE(fs::is_empty(scratch.path() / "elsewhere"));
}

// An install that does not bring the offered version up fails the command, restarts nothing,
// and holds the version back at the next starts instead of trying it again and again.
TEST_F(ShellUpdate, AFailedInstallIsReportedAndNotRetriedAtOnce) {
  const fs::path child_pid = scratch.path() / "cocuk";
  struct Case {
    const char* name;
    std::string installer;
    std::string error;
  };
  // Each body acts before the report is written: `exit 3` and `exit 0` both end the script without
  // one, and the code decides which error is given. The hanging script starts a background child,
  // notes its pid and waits for it, so that stopping the shell alone would leave the child
  // running. What a script printed last ends up in the error.
  const std::vector<Case> cases = {
      {"exits with an error", make_installer("1.0.21", "echo 'disk dolu' >&2\nexit 3\n"),
       "guncelleme kurulamadi: kurulum 3 koduyla bitti: disk dolu"},
      {"installs another version", make_installer("1.0.19"),
       "guncelleme kurulamadi: kurulum 1.0.19 surumunu kurdu, beklenen 1.0.21"},
      {"writes no report", make_installer("1.0.21", "exit 0\n"),
       "guncelleme kurulamadi: kurulum rapor yazmadi"},
      {"hangs",
       make_installer("1.0.21", "sleep 300 &\necho $! > '" + child_pid.string() +
                                    "'\necho 'bekliyor'\nwait\n"),
       "guncelleme kurulamadi: kurulum 2 saniyede bitmedi: bekliyor"},
  };
  for (const Case& c : cases) {
    // Without this the record of the previous case would still hold 1.0.21 back, and the update
    // would fail for that reason rather than for the case's own.
    fs::remove(attempts);
    installer = c.installer;
    publish("1.0.21", sign(installer));
    auto s = settings();
    // Only the hanging one is meant to meet the time limit; the others have to end first,
    // however busy the machine.
    s.install_timeout =
        std::string_view(c.name) == "hangs" ? std::chrono::seconds(2) : qm_test::patience();
    const Outcome outcome = update(std::make_shared<RecordingEvents>(), s);
    ASSERT_FALSE(outcome.answer.ok()) << c.name;
    EXPECT_EQ(outcome.answer.error(), c.error) << c.name << "\nlog: " << log_text();
    EXPECT_FALSE(outcome.restarted) << c.name;
    EXPECT_TRUE(cache_holds_no_installer()) << c.name;

    // The server still offers the same signed version, so the refusal can come only from the
    // recorded attempt. It is an error and not null, which would mean that there is nothing newer.
    const auto again = qm_test::block_on(app::answer_self_update_check(s));
    ASSERT_FALSE(again.ok()) << c.name;
    EXPECT_EQ(again.error(),
              "guncelleme 1.0.21 son denemede kurulamadi; 24 saat icinde yeniden denenmeyecek")
        << c.name;
  }
  // The stopped installer's own child went with it.
  const pid_t orphan = std::stoi(qm_test::read_file(child_pid));
  bool gone = false;
  for (const auto until = std::chrono::steady_clock::now() + qm_test::patience();
       !gone && std::chrono::steady_clock::now() < until;) {
    // Signal 0 sends nothing and only tests whether the process can be signalled. A killed child
    // keeps its pid until its parent has reaped it, so it may be seen for a moment longer; hence
    // the polling.
    gone = ::kill(orphan, 0) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone) << "the hung installer's child still runs";
}

TEST(OpenSelfUpdater, TakesTheManifestsUpdaterSettings) {
  qm_test::TempDir cache;
  qm_test::TempDir data;
  // Both variables are set before the settings are opened, because the cache folder and the
  // attempt file are derived from them. This keeps the test out of the user's real folders.
  setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
  setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  auto manifest = app::build_manifest(app::EmbeddedAssetTable{});
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  const auto settings = app::open_self_updater(manifest->config);
  ASSERT_TRUE(settings.ok()) << settings.error();
  // The order matters as well as the content: the update server comes first and the API server
  // second.
  EXPECT_EQ(settings->endpoints,
            (std::vector<std::string>{
                std::string(build_settings::update_server) + "/guncelleme/latest.json",
                std::string(build_settings::api_server) + "/guncelleme/latest.json"}));
  EXPECT_EQ(settings->public_key, build_settings::public_key);
  EXPECT_EQ(settings->current_version, "1.0.20");
  EXPECT_EQ(settings->installer_arguments, std::vector<std::string>{"--passive"});
  EXPECT_EQ(settings->cache_dir, cache.path() / "com.quillmarrow.game");
  EXPECT_EQ(settings->product, "com.quillmarrow.game");
  EXPECT_EQ(settings->attempt_file, data.path() / "com.quillmarrow.game" / ".kabuk-guncelleme");
}

// Each case breaks one entry of an otherwise complete set, so the error must name that entry and
// not a later one.
TEST(OpenSelfUpdater, RefusesBrokenSettings) {
  struct Case {
    const char* name;
    std::optional<json> updater;  // none: no "updater" entry at all
    std::string error;
  };
  const json good = {{"endpoints", {"https://a/guncelleme/latest.json"}},
                     {"pubkey", "a2V5"},
                     {"windows", {{"installMode", "passive"}}}};
  // Works on a copy, so `good` stays whole for the next case. The key is replaced, not removed:
  // "no key" therefore tests a null value, and `{1}` arrives as an array holding a number.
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
    // An absent value leaves the plugin out of the settings altogether, which is a different case
    // from an entry that is there but empty.
    if (c.updater) config.plugin_settings["updater"] = *c.updater;
    const auto settings = app::open_self_updater(config);
    ASSERT_FALSE(settings.ok()) << c.name;
    EXPECT_EQ(settings.error(), "guncelleme ayarlari okunamadi: " + c.error) << c.name;
  }
}

}  // namespace
