// "oyun_indir" and "oyun_onar" called as the page calls them: through the dispatcher, against
// the local test server with packages built at test time, answered and reported with the
// JSON text the page receives.
#include "app/game/oyun_indir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/game/oyun_durumu.h"
#include "app/game/oyun_onar.h"
#include "app/manifest/empty_asset_set.h"
#include "app/startup/dispatch_command.h"
#include "app/startup/oyun_varliklari.h"
#include "core/install/active_version.h"
#include "core/install/served_game_dir.h"
#include "core/sha256.h"
#include "support/game_publisher.h"
#include "support/install_fixture.h"
#include "support/install_server.h"
#include "support/patience.h"
#include "webshell/app_state.h"

namespace {

namespace fs = std::filesystem;
using install_test::list_names;
using install_test::read_file;
using install_test::write_file;

// The program's waits shrunk to milliseconds, same number of attempts.
constexpr core::RetrySchedule fast_parts{6, std::chrono::milliseconds(1), 4};
// The first value is the number of attempts. DroppedConnectionResumesInTheNextCall depends on the
// six in fast_parts: it drops exactly six connections to use up one call.
constexpr core::RetrySchedule fast_files{5, std::chrono::milliseconds(1), 4};

// The base tree of the update tests, which copy it and change single entries, so the set of files
// that differ between 1.0 and 2.0 is known exactly.
const std::map<std::string, std::string> first_files{
    {"index.html", "<html>1.0</html>"},
    {"js/oyun.js", install_test::noise(40000, 1)},
    {"css/stil.css", "body{}"},
};

// Equal inode numbers within one file system mean one file under two names, which tells a hard
// link from a copy. If stat fails, the test is marked failed and the result is 0, as info starts
// zeroed.
ino_t inode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

// Gives text as a JSON string with quotes and escapes, so it can be compared with the dump() of an
// answer: kok becomes "kok".
std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

// Runs the install, repair and status handlers against a local server and a temporary data folder.
// Members are built in declaration order and several use earlier ones: data needs dir, and root
// needs data. Keep that order when adding a field.
class InstallCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    core::set_served_game_dir(std::nullopt);  // process-wide: start every case with none
    app.listen("oyun-ilerleme", [this](const nlohmann::ordered_json& payload) {
      std::lock_guard lock(mutex);
      progress.push_back(payload.dump());
    });
  }

  install_test::TempDir dir;
  install_test::InstallServer server;
  install_test::GamePublisher publisher{server.served(), dir.path() / "yayin"};
  fs::path data = dir.path() / "veri";
  fs::path root = data / "oyun";
  core::GameRootCache root_cache;
  // An application with no loop: native listeners run inside the emit.
  webshell::AppHandle app{std::make_shared<webshell::AppState>()};
  // Guards progress: an install may emit from another thread while the test reads the list.
  std::mutex mutex;
  std::vector<std::string> progress;  // "oyun-ilerleme" payloads as the pages get them
  // Has to stay below data, root_cache, server and publisher, because table() reads them while the
  // fixture is being built.
  app::CommandTable commands = table();

  app::CommandTable table() {
    // The resolver captures a copy of the path, and the handlers below copy their settings, so
    // they do not refer to locals of this function. The root cache is shared by pointer, so all
    // three commands see the same one.
    core::DataDirResolver resolver = [data = data]() -> base::Result<fs::path> { return data; };
    core::InstallSettings install;
    install.resolve_data_dir = resolver;
    install.root_cache = &root_cache;
    install.manifest = server.manifest_settings(publisher.public_key());
    install.client = server.client_settings();
    install.part_retries = fast_parts;
    install.file_retries = fast_files;
    core::GameStatusSettings status;
    status.resolve_data_dir = resolver;
    status.root_cache = &root_cache;
    status.manifest = install.manifest;
    status.client = install.client;

    app::CommandTable t;
    t.oyun_indir = [install](webshell::AppHandle handle) {
      return app::answer_install(std::move(handle), install);
    };
    t.oyun_onar = [resolver, cache = &root_cache](webshell::AppHandle) {
      return app::answer_repair(resolver, cache);
    };
    t.oyun_durumu = [status](webshell::AppHandle) { return app::answer_game_status(status); };
    return t;
  }

  // Dispatches one call of `name`; the answer arrives through the future.
  std::future<webshell::Answer> start(const std::string& name) {
    // Shared with the responder, because start returns while the command may still be running and
    // the promise has to live until the answer is set.
    auto answered = std::make_shared<std::promise<webshell::Answer>>();
    std::future<webshell::Answer> future = answered->get_future();
    webshell::Request request{
        name, nlohmann::json::object(), "oyun", app,
        webshell::Responder([answered](webshell::Answer a) { answered->set_value(std::move(a)); })};
    EXPECT_TRUE(app::dispatch_command(commands, request));
    return future;
  }

  // Usable once per future, since get() leaves it invalid. On a timeout it reports a failure and
  // returns an answer with ok false, so a caller that checks ok notices as well.
  static webshell::Answer wait(std::future<webshell::Answer>& future) {
    if (future.wait_for(qm_test::patience()) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return {false, "no answer"};
    }
    return future.get();
  }

  webshell::Answer call(const std::string& name) {
    std::future<webshell::Answer> future = start(name);
    return wait(future);
  }

  // The status answer as the page receives it.
  std::string status_text() {
    const webshell::Answer answer = call("oyun_durumu");
    EXPECT_TRUE(answer.ok) << "the status command never rejects";
    return answer.value.dump();
  }

  std::vector<std::string> events() {
    std::lock_guard lock(mutex);
    return progress;
  }

  // What the page gets for "/index.html": the served game's page, or none here (the launcher
  // page would come from the embedded set, which this provider leaves empty).
  static std::optional<std::string> served_index() {
    // A fresh provider is enough, because the folder being served is process-wide and not part of
    // the provider: it sees whatever the last install or repair set.
    app::OyunVarliklari provider{std::make_unique<app::EmptyAssetSet>()};
    auto bytes = provider.serve_asset("/index.html");
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
  }

  // Brings 1.0 in through the install command, then empties the request log and the progress list,
  // so that later checks see only what follows.
  void install_first() {
    publisher.publish("1.0", first_files);
    const webshell::Answer first = call("oyun_indir");
    ASSERT_TRUE(first.ok) << first.value;
    server.clear_log();
    std::lock_guard lock(mutex);
    progress.clear();
  }
};

TEST_F(InstallCommands, FirstInstallLeavesOnlyTheVersionAndItsMarkerAndServesTheGame) {
  const install_test::PublishedVersion published = publisher.publish("1.0", first_files);
  const std::string size = std::to_string(published.surum.boyut);

  const webshell::Answer answer = call("oyun_indir");
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value.dump(), "\"1.0\"");
  EXPECT_EQ(list_names(root), (std::vector<std::string>{".etkin", "1.0"}));
  EXPECT_EQ(served_index(), "<html>1.0</html>");

  const std::vector<std::string> sent = events();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front().rfind(R"({"asama":"indiriliyor","inen":)", 0), 0u) << sent.front();
  // Needed before indexing from the end: size() is unsigned, so size() - 2 on a shorter list would
  // wrap to a huge index.
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[sent.size() - 2],
            R"({"asama":"bitti","inen":)" + size + R"(,"toplam":)" + size + R"(,"yuzde":100})");
  // Once the install's lock is free, its end.
  EXPECT_EQ(sent.back(), R"({"asama":"sonlandi","inen":0,"toplam":0,"yuzde":0})");

  // The members in GameStatus order, as the page reads them.
  EXPECT_EQ(status_text(), R"({"hazir":true,"kurulu":true,"yerel_surum":"1.0","uzak_surum":"1.0",)"
                           R"("boyut":)" +
                               size + R"(,"kabuk":null,"notlar":null,"yarim":0,"hata":null})");
}

TEST_F(InstallCommands, DroppedConnectionResumesInTheNextCall) {
  // Noise barely compresses, so the package stays well above the 600000 bytes that the failing
  // call will collect, and something is left to resume.
  const std::string big = install_test::noise(1000000, 2);
  const install_test::PublishedVersion published =
      publisher.publish("1.0", {{"index.html", "x"}, {"veri.bin", big}}, false);
  // Each of the six attempts of the first call breaks off after 100000 bytes.
  server.drop_after("/paket/1.0.zip", 100000, 6);

  const webshell::Answer first = call("oyun_indir");
  ASSERT_FALSE(first.ok);
  EXPECT_EQ(first.value.get<std::string>().rfind("indirme koptu: ", 0), 0u) << first.value;
  const std::uint64_t held = fs::file_size(root / "paket.indiriliyor.0");
  // 6 attempts of 100000 bytes each give 600000: each later attempt continued where the one before
  // it broke off instead of starting again.
  EXPECT_EQ(held, 600000u);
  EXPECT_EQ(nlohmann::json::parse(status_text())["yarim"], held);
  server.clear_log();

  const webshell::Answer second = call("oyun_indir");
  ASSERT_TRUE(second.ok) << second.value;
  // One request for the missing tail only. HTTP byte ranges are inclusive, so it runs from 600000,
  // the first byte not yet held, to boyut - 1.
  EXPECT_EQ(server.ranges("/paket/1.0.zip"),
            (std::vector<std::string>{"bytes=" + std::to_string(held) + "-" +
                                      std::to_string(published.surum.boyut - 1)}));
  EXPECT_EQ(read_file(root / "1.0" / "veri.bin"), big);
  EXPECT_EQ(list_names(root), (std::vector<std::string>{".etkin", "1.0"}));
}

TEST_F(InstallCommands, UpdateByChangedFilesHardLinksTheUnchangedOnes) {
  install_first();
  // Read before the update, because the folder of 1.0 is gone once 2.0 is installed.
  const ino_t script = inode_of(root / "1.0" / "js" / "oyun.js");
  std::map<std::string, std::string> second_files = first_files;
  second_files["index.html"] = "<html>2.0</html>";
  second_files["js/yeni.js"] = "yeni";
  publisher.publish("2.0", second_files);

  const webshell::Answer answer = call("oyun_indir");
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value.dump(), "\"2.0\"");
  // The full package is not asked for. The store gets requests for just two files, the changed
  // index.html and the new js/yeni.js, while the script and the stylesheet are reused.
  EXPECT_TRUE(server.ranges("/paket/2.0.zip").empty());
  EXPECT_EQ(server.requested_under("/depo/"),
            (std::set<std::string>{
                install_test::GamePublisher::store_url_path(*core::sha256_hex("<html>2.0</html>")),
                install_test::GamePublisher::store_url_path(*core::sha256_hex("yeni"))}));
  // The same inode under 2.0 shows that the script was linked. It survives the removal of 1.0,
  // since a file lives until its last link is deleted.
  EXPECT_EQ(inode_of(root / "2.0" / "js" / "oyun.js"), script);
  EXPECT_EQ(list_names(root), (std::vector<std::string>{".etkin", "2.0"}));
  EXPECT_EQ(served_index(), "<html>2.0</html>");

  const std::vector<std::string> sent = events();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[sent.size() - 3], R"({"asama":"aciliyor","inen":1,"toplam":1,"yuzde":100})");
  EXPECT_EQ(sent[sent.size() - 2], R"({"asama":"bitti","inen":1,"toplam":1,"yuzde":100})");
  EXPECT_EQ(sent.back(), R"({"asama":"sonlandi","inen":0,"toplam":0,"yuzde":0})");
}

TEST_F(InstallCommands, FileMissingFromTheStoreFallsBackToTheFullPackageInTheSameCall) {
  install_first();
  std::map<std::string, std::string> second_files = first_files;
  second_files["index.html"] = "<html>2.0</html>";
  publisher.publish("2.0", second_files);
  // The published 2.0 still lists this file, so the update by changed files begins, meets a 404
  // and has to switch to the full package.
  fs::remove(publisher.store_file(*core::sha256_hex("<html>2.0</html>")));

  // Capture covers this one call and ends before the first ASSERT, which could return early and
  // leave stderr redirected. The comparison below is exact, so any further line on stderr fails
  // the test.
  testing::internal::CaptureStderr();
  const webshell::Answer answer = call("oyun_indir");
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value.dump(), "\"2.0\"");
  EXPECT_EQ(err, "[oyun] fark indirme olmadi, tam paket: depoda dosya yok: HTTP 404 Not Found\n");
  EXPECT_EQ(server.ranges("/paket/2.0.zip").size(), 1u);
  EXPECT_EQ(list_names(root), (std::vector<std::string>{".etkin", "2.0"}));
  EXPECT_EQ(served_index(), "<html>2.0</html>");
}

// Only the hash in the manifest is altered, to that of another text. The size still matches, so
// the message shows the same number twice and the refusal comes from the hash.
TEST_F(InstallCommands, WrongPackageHashRejectsWithBothSizes) {
  const install_test::PublishedVersion published = publisher.publish(
      "1.0", first_files, false,
      [](core::Surum& surum) { surum.sha256 = *core::sha256_hex("baska bir paket"); });
  const std::string size = std::to_string(published.package.size());

  const webshell::Answer answer = call("oyun_indir");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value.dump(),
            quoted("paket bozuk indi (" + size + "/" + size + " bayt), tekrar dene"));
  EXPECT_TRUE(list_names(root).empty());
  EXPECT_EQ(served_index(), std::nullopt);
}

TEST_F(InstallCommands, PackagesWithUnusualEntries) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& zip, const fs::path& work)> build;
    bool installs;
    std::string answer;  // the version name, or the rejection text
  };
  const std::vector<Case> cases = {
      {"names that climb out of the staging folder are skipped",
       [](const fs::path& zip, const fs::path&) {
         install_test::zip_entries(zip, {{"index.html", "<html>kacak</html>"},
                                         {"../kacak.txt", "x"},
                                         {"../../kacak.txt", "x"},
                                         {"/kok.txt", "x"}});
       },
       true, "1.0"},
      {"an entry encrypted by zip -e",
       [](const fs::path& zip, const fs::path& work) {
         // Packed with a password that the install does not have, so the entry cannot be read and
         // the reason ends up in the rejection text.
         write_file(work / "index.html", "<html>gizli</html>");
         install_test::zip_folder(work, zip, "gizli");
       },
       false, "zip girdisi: No password provided"},
      {"no index.html at the top",
       [](const fs::path& zip, const fs::path&) {
         install_test::zip_entries(zip, {{"oyun/index.html", "derinde"}});
       },
       false, "paket eksik: index.html yok"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path work = dir.path() / ("agac-" + std::to_string(n));
    const fs::path zip = dir.path() / ("paket-" + std::to_string(n++) + ".zip");
    fs::create_directories(work);
    c.build(zip, work);
    publisher.publish_zip("1.0", zip);

    const webshell::Answer answer = call("oyun_indir");
    EXPECT_EQ(answer.ok, c.installs);
    EXPECT_EQ(answer.value.dump(), quoted(c.answer));
    EXPECT_EQ(core::read_active_version(root).has_value(), c.installs);
    EXPECT_EQ(served_index().has_value(), c.installs);
    EXPECT_FALSE(fs::exists(data / "kacak.txt"));
    EXPECT_FALSE(fs::exists(dir.path() / "kacak.txt"));
    EXPECT_FALSE(fs::exists(root / "kok.txt"));
    if (c.installs) {
      EXPECT_EQ(list_names(root / "1.0"), (std::vector<std::string>{"index.html"}));
    }

    // Resets the state for the next case. Without it the 1.0 installed by the first case would
    // still be active, and the later cases, which expect no active version and no served page,
    // would fail.
    ASSERT_TRUE(call("oyun_onar").ok);
  }
}

TEST_F(InstallCommands, RepairThenStatusShowsNothingInstalled) {
  install_first();
  // Lies in the data folder beside the game root, so it must survive the repair that removes root.
  write_file(data / "gpu-tercihi.json", R"({"acik":false})");
  const std::string size = std::to_string(fs::file_size(server.served() / "paket" / "1.0.zip"));

  const webshell::Answer repaired = call("oyun_onar");
  ASSERT_TRUE(repaired.ok) << repaired.value;
  EXPECT_EQ(repaired.value.dump(), "null");
  EXPECT_FALSE(fs::exists(root));
  EXPECT_TRUE(fs::exists(data / "gpu-tercihi.json"));
  EXPECT_EQ(served_index(), std::nullopt);
  EXPECT_EQ(status_text(), R"({"hazir":false,"kurulu":false,"yerel_surum":null,"uzak_surum":"1.0",)"
                           R"("boyut":)" +
                               size + R"(,"kabuk":null,"notlar":null,"yarim":0,"hata":null})");

  // Nothing left to delete: the same answer.
  EXPECT_EQ(call("oyun_onar").value.dump(), "null");
}

TEST_F(InstallCommands, WhatARepairCutShortLeftIsDeletedAfterTheStart) {
  write_file(data / "oyun.silinecek-0badf00d" / "1.0" / "index.html", "yarim silinmis");
  write_file(data / "gpu-tercihi.json", R"({"acik":false})");
  // May return before the deletion is done, hence the polling below. The deadline ends the loop if
  // the folder never goes, and the listing check then fails.
  app::remove_repair_leftovers_later(data);
  const auto deadline = std::chrono::steady_clock::now() + qm_test::patience();
  while (fs::exists(data / "oyun.silinecek-0badf00d") &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(list_names(data), (std::vector<std::string>{"gpu-tercihi.json"}));
}

// One install at a time: a second install or a repair started while one downloads is refused
// at once, and the running install finishes with its files untouched.
TEST_F(InstallCommands, ASecondInstallOrARepairDuringAnInstallIsRefused) {
  publisher.publish("1.0", first_files, false);
  // The package is held back until the refusals are checked: the install runs until then.
  const fs::path held = dir.path() / "paketi-tut";
  install_test::write_file(held, "");
  server.hold("/paket/1.0.zip", held);

  // Uses start and not call, because this answer can only come after the hold is released further
  // down.
  std::future<webshell::Answer> running = start("oyun_indir");
  const auto deadline = std::chrono::steady_clock::now() + qm_test::patience();
  // A request for the package shows that the install is under way and holds the lock. Sending the
  // other calls earlier could let one of them win.
  while (server.requested_under("/paket/").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(server.requested_under("/paket/").empty()) << "the first install never started";

  for (const char* name : {"oyun_indir", "oyun_onar"}) {
    SCOPED_TRACE(name);
    const webshell::Answer refused = call(name);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value.dump(), quoted("baska bir kurulum suruyor"));
    // Still present after each refusal, so the repair in particular did not delete the files of
    // the running download.
    EXPECT_TRUE(fs::exists(root / "paket.indiriliyor.kimlik"));
  }

  fs::remove(held);
  const webshell::Answer finished = wait(running);
  ASSERT_TRUE(finished.ok) << finished.value;
  EXPECT_EQ(finished.value.dump(), "\"1.0\"");
  EXPECT_EQ(list_names(root), (std::vector<std::string>{".etkin", "1.0"}));
  // One request in all: the refused second install fetched nothing.
  EXPECT_EQ(server.ranges("/paket/1.0.zip").size(), 1u);
  // The lock went with the install.
  EXPECT_TRUE(call("oyun_onar").ok);
}

}  // namespace
