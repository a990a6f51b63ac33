// The install command end to end against the local HTTPS test server, with packages, lists
// and signatures made at test time.
#include "core/install/install_game.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/game_status.h"
#include "core/install/active_version.h"
#include "core/install/install_lock.h"
#include "core/install/repair_game.h"
#include "core/install/served_game_dir.h"
#include "core/sha256.h"
#include "support/block_on.h"
#include "support/game_publisher.h"
#include "support/install_fixture.h"
#include "support/install_server.h"
#include "support/patience.h"

namespace {

using install_test::list_names;
using install_test::read_file;
using install_test::write_file;

// The program's waits shrunk to milliseconds, same number of attempts.
constexpr core::RetrySchedule fast_parts{6, std::chrono::milliseconds(1), 4};
constexpr core::RetrySchedule fast_files{5, std::chrono::milliseconds(1), 4};

// Two names with one inode number are the same file on disk, which tells a hard link from a copy
// with equal bytes. When stat fails the test is marked failed but goes on, and the zeroed struct
// makes the result 0.
ino_t inode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

// Members are built in the order they stand here: the publisher takes values from server and dir,
// and data and root are paths below dir, so those two come first.
class InstallGame : public testing::Test {
 protected:
  install_test::TempDir dir;
  install_test::InstallServer server;
  install_test::GamePublisher publisher{server.served(), dir.path() / "yayin"};
  // Read anew by each settings() call, so a test can put another sink here before it installs.
  std::shared_ptr<install_test::RecordingSink> sink =
      std::make_shared<install_test::RecordingSink>();
  std::filesystem::path data = dir.path() / "veri";
  std::filesystem::path root = data / "oyun";
  core::GameRootCache cache;

  // A fresh set for each run, because oyun_indir takes it by move. A test that needs one setting
  // different changes it in the returned copy.
  core::InstallSettings settings() {
    core::InstallSettings s;
    s.app = sink;
    // Captures a copy of the path, so the resolver does not depend on the fixture.
    s.resolve_data_dir = [data = data]() -> base::Result<std::filesystem::path> { return data; };
    // Passed by address and shared by the installs of one test, so the cache has to outlive each
    // run.
    s.root_cache = &cache;
    s.manifest = server.manifest_settings(publisher.public_key());
    s.client = server.client_settings();
    s.part_retries = fast_parts;
    s.file_retries = fast_files;
    return s;
  }

  // Blocks until the install has ended. Calls within one test share the disk, cache and sink, so a
  // later call finds what an earlier one left behind.
  base::Result<std::string> install() {
    core::InstallSettings s = settings();
    return qm_test::block_on(core::oyun_indir(std::move(s)));
  }

  // Installs the first version, with its list, and checks it went in.
  void install_first(const std::map<std::string, std::string>& files) {
    publisher.publish("1.0", files);
    auto first = install();
    ASSERT_TRUE(first.ok()) << first.error();
    // Later checks on ranges and requested paths then see just the requests made after this first
    // install.
    server.clear_log();
  }
};

// The update tests carry js/oyun.js unchanged from 1.0 to 2.0, so it is the file that shows
// whether content already on disk was reused.
const std::map<std::string, std::string> first_files{
    {"index.html", "<html>1.0</html>"},
    {"js/oyun.js", install_test::noise(40000, 1)},
    {"css/stil.css", "body{}"},
};

TEST_F(InstallGame, FirstInstallLeavesOnlyTheVersionAndItsMarkerAndServesIt) {
  auto published = publisher.publish("1.0", first_files);
  auto result = install();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, "1.0");

  // The listing is compared whole, so a leftover part file or unpacking folder would fail here
  // too.
  EXPECT_EQ(list_names(root), (std::vector<std::string>{".etkin", "1.0"}));
  EXPECT_EQ(read_file(root / ".etkin"), "1.0");
  EXPECT_EQ(read_file(root / "1.0" / "js" / "oyun.js"), first_files.at("js/oyun.js"));
  EXPECT_EQ(read_file(root / "1.0" / ".qm-liste.json"), published.list);
  EXPECT_EQ(core::get_served_game_dir(), root / "1.0");

  // A full package reports its own size in inen at the end, here the size the manifest gives.
  auto done = sink->progress("bitti");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["inen"], published.surum.boyut);
  EXPECT_EQ(done[0]["yuzde"], 100);
  EXPECT_FALSE(sink->progress("indiriliyor").empty());
  EXPECT_FALSE(sink->progress("aciliyor").empty());
}

// Each attempt goes on from the bytes already held: six attempts of 100000 bytes leave 600000. The
// noise must keep the package larger than that, or the sixth drop could not happen.
TEST_F(InstallGame, DroppedConnectionResumesInTheNextCallWithoutFetchingTheHeldBytes) {
  const std::string big = install_test::noise(1000000, 2);
  auto published = publisher.publish("1.0", {{"index.html", "x"}, {"veri.bin", big}}, false);
  // Each of the six attempts of the first call breaks off after 100000 bytes.
  server.drop_after("/paket/1.0.zip", 100000, 6);

  auto first = install();
  ASSERT_FALSE(first.ok());
  // rfind with position 0 matches at the start alone, so this is a prefix test that leaves the
  // rest of the message open.
  EXPECT_EQ(first.error().rfind("indirme koptu: ", 0), 0u) << first.error();
  const std::uint64_t held = std::filesystem::file_size(root / "paket.indiriliyor.0");
  EXPECT_EQ(held, 600000u);
  EXPECT_TRUE(std::filesystem::exists(root / "paket.indiriliyor.kimlik"));
  server.clear_log();

  // The six drops are used up by now, so this call gets through.
  auto second = install();
  ASSERT_TRUE(second.ok()) << second.error();
  std::vector<std::string> ranges = server.ranges("/paket/1.0.zip");
  ASSERT_EQ(ranges.size(), 1u);
  // The end of an HTTP range is inclusive, hence size - 1. A single range starting at 600000 shows
  // that no held byte was asked for again.
  EXPECT_EQ(ranges[0],
            "bytes=" + std::to_string(held) + "-" + std::to_string(published.surum.boyut - 1));
  // The part file and its kimlik file are both gone once the version is in.
  EXPECT_EQ(list_names(root), (std::vector<std::string>{".etkin", "1.0"}));
  // Equal content also proves that the pieces from seven connections were joined without a gap or
  // an overlap.
  EXPECT_EQ(read_file(root / "1.0" / "veri.bin"), big);
}

TEST_F(InstallGame, UpdateByChangedFilesFetchesOnlyThemAndLinksTheRest) {
  install_first(first_files);
  // Taken now because the 1.0 folder is gone after the update.
  const ino_t script = inode_of(root / "1.0" / "js" / "oyun.js");

  std::map<std::string, std::string> second_files = first_files;
  // One file changed and one new; the other two keep their content and so must not be requested.
  second_files["index.html"] = "<html>2.0</html>";
  second_files["js/yeni.js"] = "yeni";
  auto published = publisher.publish("2.0", second_files);

  auto result = install();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, "2.0");
  EXPECT_TRUE(server.ranges("/paket/2.0.zip").empty());
  // Store paths are made from the content's hash. The set holds exactly the two new contents, so a
  // request for an unchanged file would show up as an extra entry.
  EXPECT_EQ(server.requested_under("/depo/"),
            (std::set<std::string>{
                install_test::GamePublisher::store_url_path(*core::sha256_hex("<html>2.0</html>")),
                install_test::GamePublisher::store_url_path(*core::sha256_hex("yeni"))}));
  // The same inode means a hard link. It outlives the removal of the 1.0 folder, since a file
  // stays as long as one name still points to it.
  EXPECT_EQ(inode_of(root / "2.0" / "js" / "oyun.js"), script);
  EXPECT_EQ(read_file(root / "2.0" / "js" / "oyun.js"), first_files.at("js/oyun.js"));
  EXPECT_EQ(read_file(root / "2.0" / "index.html"), "<html>2.0</html>");
  EXPECT_EQ(read_file(root / "2.0" / ".qm-liste.json"), published.list);
  EXPECT_EQ(list_names(root), (std::vector<std::string>{".etkin", "2.0"}));
  EXPECT_EQ(core::get_served_game_dir(), root / "2.0");
  // The sink has collected both installs: entry 0 belongs to 1.0 and entry 1 to this update.
  ASSERT_EQ(sink->progress("bitti").size(), 2u);
  // Two files were fetched, yet the last event carries 1 of 1: after an update by files these
  // numbers are neither a file count nor the package size.
  EXPECT_EQ(sink->progress("bitti")[1],
            nlohmann::json::parse(R"({"asama":"bitti","inen":1,"toplam":1,"yuzde":100})"));
}

TEST_F(InstallGame, MissingFileInTheStoreFallsBackToTheFullPackageInTheSameCall) {
  install_first(first_files);
  std::map<std::string, std::string> second_files = first_files;
  second_files["index.html"] = "<html>2.0</html>";
  publisher.publish("2.0", second_files);
  const std::string hash = *core::sha256_hex("<html>2.0</html>");
  // Removed after publishing, so the list still names the file while the server answers 404 for
  // it.
  std::filesystem::remove(publisher.store_file(hash));

  testing::internal::CaptureStderr();
  auto result = install();
  // Read before the first assertion, so the capture has ended even if that assertion leaves the
  // test.
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.ok()) << result.error();
  // Compared in full: any other line on stderr during the install breaks this test.
  EXPECT_EQ(err, "[oyun] fark indirme olmadi, tam paket: depoda dosya yok: HTTP 404 Not Found\n");
  EXPECT_EQ(server.ranges("/paket/2.0.zip").size(), 1u);
  EXPECT_EQ(list_names(root), (std::vector<std::string>{".etkin", "2.0"}));
  EXPECT_EQ(read_file(root / "2.0" / "index.html"), "<html>2.0</html>");
}

// A broken connection is treated unlike a missing store file: it is returned as an error and does
// not lead to the full package.
TEST_F(InstallGame, ListThatBreaksOffEndsTheInstallWithoutAFullDownload) {
  install_first(first_files);
  std::map<std::string, std::string> second_files = first_files;
  second_files["index.html"] = "<html>2.0</html>";
  publisher.publish("2.0", second_files);
  // Breaks off once, before the first byte. That one drop is enough to end the install, so the
  // list is not asked for again within the call.
  server.drop_after("/liste/2.0.json", 0, 1);

  auto result = install();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("indirme koptu: ", 0), 0u) << result.error();
  EXPECT_TRUE(server.ranges("/paket/2.0.zip").empty());
  // The marker and the served folder both stay on 1.0.
  EXPECT_EQ(core::read_active_version(root)->name, "1.0");
  EXPECT_EQ(core::get_served_game_dir(), root / "1.0");
}

TEST_F(InstallGame, WrongPackageHashIsRefusedAndStartsOverNextTime) {
  // The edit puts the hash of other content into the manifest. The install gets as far as the
  // package check, so the manifest itself is still accepted.
  auto published = publisher.publish("1.0", first_files, false, [](core::Surum& surum) {
    surum.sha256 = *core::sha256_hex("baska bir paket");
  });
  auto result = install();
  ASSERT_FALSE(result.ok());
  const std::string size = std::to_string(published.package.size());
  // Both numbers are the full size: every byte came, and the hash alone is the reason for the
  // refusal.
  EXPECT_EQ(result.error(), "paket bozuk indi (" + size + "/" + size + " bayt), tekrar dene");
  // Unlike after a dropped connection, the bytes are not kept, so the next call has nothing to
  // resume from.
  EXPECT_TRUE(list_names(root).empty());
  EXPECT_EQ(core::read_active_version(root), std::nullopt);
}

TEST_F(InstallGame, PackageWithoutEntryPageLeavesNothingActive) {
  core::set_served_game_dir(std::nullopt);  // a fresh start: nothing installed, nothing served
  // An index.html one folder down does not count; the entry page has to be at the top of the
  // package.
  publisher.publish("1.0", {{"oyun/index.html", "derinde"}}, false);
  auto result = install();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "paket eksik: index.html yok");
  EXPECT_TRUE(list_names(root).empty());
  EXPECT_EQ(core::get_served_game_dir(), std::nullopt);
}

// The entry page is checked before the marker and the served folder move to the new version, so a
// package that fails the check cannot displace 1.0.
TEST_F(InstallGame, AFailedFullInstallLeavesTheWorkingVersionServedAndWhole) {
  install_first(first_files);
  publisher.publish("2.0", {{"oyun/index.html", "derinde"}}, false);
  auto result = install();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "paket eksik: index.html yok");
  EXPECT_EQ(list_names(root), (std::vector<std::string>{".etkin", "1.0"}));
  EXPECT_EQ(core::read_active_version(root)->name, "1.0");
  EXPECT_EQ(core::get_served_game_dir(), root / "1.0");
  EXPECT_EQ(read_file(root / "1.0" / "js" / "oyun.js"), first_files.at("js/oyun.js"));
}

// An equal version name does not count as already installed: the package is fetched again and its
// folder takes the place of the damaged one.
TEST_F(InstallGame, AReinstallOfTheServedVersionSwapsItInPlace) {
  install_first(first_files);
  write_file(root / "1.0" / "js" / "oyun.js", "bozulmus");  // a damaged install
  publisher.publish("1.0", first_files, false);
  auto result = install();
  ASSERT_TRUE(result.ok()) << result.error();
  // Old and new content share the name 1.0, so a folder set aside during the swap would appear
  // here as an extra name.
  EXPECT_EQ(list_names(root), (std::vector<std::string>{".etkin", "1.0"}));
  EXPECT_EQ(read_file(root / "1.0" / "js" / "oyun.js"), first_files.at("js/oyun.js"));
  EXPECT_EQ(core::get_served_game_dir(), root / "1.0");
}

TEST_F(InstallGame, ASecondInstallWhileOneRunsIsRefusedAndTouchesNothing) {
  install_first(first_files);
  publisher.publish("2.0", first_files);
  {
    // Stands in for a running install. The guard holds the lock until the end of this block.
    std::optional<core::InstallGuard> running = core::try_lock_install();
    ASSERT_TRUE(running.has_value());
    auto refused = install();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "baska bir kurulum suruyor");
    // The lock is tried before any request goes out, so not even the manifest was asked for.
    EXPECT_TRUE(server.requested_under("/").empty());
  }
  EXPECT_EQ(list_names(root), (std::vector<std::string>{".etkin", "1.0"}));
  // Succeeds once the guard is gone, so the refused call left no lock behind.
  auto after = install();
  ASSERT_TRUE(after.ok()) << after.error();
}

// Notes whether the install lock was free when the end of an install was announced.
class LockProbe : public install_test::RecordingSink {
 public:
  // Runs inside the install's own call to its sink, so it sees the lock exactly as it is at that
  // moment. An end announced too early would be recorded as false.
  void emit(std::string_view event, std::string_view payload_json) override {
    if (payload_json.find("\"sonlandi\"") != std::string_view::npos) {
      // The guard is a temporary that dies with this statement, so probing does not keep the lock.
      lock_free_at_end.push_back(core::try_lock_install().has_value());
    }
    // Passed on so that events() and progress() still hold everything.
    RecordingSink::emit(event, payload_json);
  }
  std::vector<bool> lock_free_at_end;
};

TEST_F(InstallGame, AnInstallThatRanAnnouncesItsEndOnceTheLockIsFreeAndARefusedOneSaysNothing) {
  // Kept beside sink, which has the base type and cannot reach lock_free_at_end.
  auto probe = std::make_shared<LockProbe>();
  sink = probe;
  const auto ended = nlohmann::json::parse(R"({"asama":"sonlandi","inen":0,"toplam":0,"yuzde":0})");

  publisher.publish("1.0", first_files);
  ASSERT_TRUE(install().ok());
  ASSERT_FALSE(probe->events().empty());
  EXPECT_EQ(probe->events().back().payload, ended);

  // The wrong hash makes this install fail after it has started, and a failed run has to announce
  // its end as well.
  publisher.publish("2.0", first_files, false,
                    [](core::Surum& surum) { surum.sha256 = *core::sha256_hex("baska"); });
  ASSERT_FALSE(install().ok());
  EXPECT_EQ(probe->events().back().payload, ended);
  // One entry for each of the two runs: the end is announced once per run, with the lock already
  // released.
  EXPECT_EQ(probe->lock_free_at_end, (std::vector<bool>{true, true}));

  const std::size_t before = probe->events().size();
  {
    std::optional<core::InstallGuard> running = core::try_lock_install();
    ASSERT_TRUE(running.has_value());
    auto refused = install();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "baska bir kurulum suruyor");
  }
  // A refused call adds no event at all, so its caller learns of the refusal from the returned
  // error.
  EXPECT_EQ(probe->events().size(), before);
}

TEST_F(InstallGame, TheInstallLockIsFreeAfterEveryWayOut) {
  // Takes the lock and gives it back within the statement, so the check itself leaves it free.
  auto lock_is_free = [] { return core::try_lock_install().has_value(); };

  // A failure: the manifest's signature does not check.
  publisher.publish("1.0", first_files);
  core::InstallSettings wrong_key = settings();
  // A second publisher, with a folder of its own, supplies a key that does not match the signature
  // on the published manifest.
  wrong_key.manifest.public_key =
      install_test::GamePublisher(server.served(), dir.path() / "x").public_key();
  ASSERT_FALSE(qm_test::block_on(core::oyun_indir(std::move(wrong_key))).ok());
  EXPECT_TRUE(lock_is_free());

  // A cancellation: a sibling job fails once the install waits on a manifest that does not
  // come, so the install is dropped where it stands.
  server.clear_log();
  // Long enough that the sibling job fails first. The log was cleared above because the failed run
  // had already asked for this path.
  server.delay("/guncelleme/surum.json", qm_test::patience_ms());
  // Captures by reference, and the coroutine reads those captures through the lambda object. The
  // object therefore has a name and lives until block_on returns.
  auto cancelled = [&]() -> asio::awaitable<base::Result<std::vector<std::string>>> {
    std::vector<asio::awaitable<base::Result<std::string>>> jobs;
    core::InstallSettings slow = settings();
    jobs.push_back(core::oyun_indir(std::move(slow)));
    // This lambda is a temporary, gone before its coroutine has finished. It captures nothing and
    // takes the server as a parameter, which is kept in the coroutine's own frame.
    jobs.push_back(
        [](const install_test::InstallServer& asked) -> asio::awaitable<base::Result<std::string>> {
          const auto until = std::chrono::steady_clock::now() + qm_test::patience();
          // Waits until the manifest request has reached the server, so the install is known to
          // hold the lock when it is dropped. The deadline keeps a missing request from hanging
          // the test.
          while (asked.requested_under("/guncelleme/surum.json").empty() &&
                 std::chrono::steady_clock::now() < until) {
            co_await base::sleep_for(std::chrono::milliseconds(5));
          }
          co_return base::err("baska bir is bozuldu");
        }(server));
    // The limit of 2 lets both jobs run side by side; the second job waits for a request that the
    // first one makes.
    co_return co_await base::run_bounded(std::move(jobs), 2);
  };
  auto dropped = qm_test::block_on(cancelled());
  ASSERT_FALSE(dropped.ok());
  // The sibling's error comes back, which shows that the install was dropped and did not end by
  // itself.
  EXPECT_EQ(dropped.error(), "baska bir is bozuldu");
  EXPECT_TRUE(lock_is_free());

  // A success.
  server.delay("/guncelleme/surum.json", 0);
  // Installs the same 1.0 published at the top, which neither of the two earlier runs put in
  // place.
  ASSERT_TRUE(install().ok());
  EXPECT_TRUE(lock_is_free());
}

TEST_F(InstallGame, RepairThenStatusShowsNothingInstalled) {
  install_first(first_files);
  core::DataDirResolver resolver = [data = data]() -> base::Result<std::filesystem::path> {
    return data;
  };
  // Gets the same cache and data folder as the install before it.
  ASSERT_TRUE(core::repair_game(cache, resolver).ok());

  core::GameStatusSettings status_settings;
  status_settings.resolve_data_dir = resolver;
  // The cache the install and the repair used, so anything it still remembers of the removed
  // version would show in the status.
  status_settings.root_cache = &cache;
  status_settings.manifest = server.manifest_settings(publisher.public_key());
  status_settings.client = server.client_settings();
  core::GameStatus status = qm_test::block_on(core::oyun_durumu(status_settings));
  EXPECT_FALSE(status.kurulu);
  EXPECT_FALSE(status.hazir);
  EXPECT_EQ(status.yerel_surum, std::nullopt);
  EXPECT_EQ(status.yarim, 0u);
  // Comes from the server's manifest, not the disk. It shows that the query itself worked and that
  // the empty local fields are the result of the repair.
  EXPECT_EQ(status.uzak_surum, "1.0");
}

}  // namespace
