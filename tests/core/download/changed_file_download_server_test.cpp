// Changed files against the local HTTPS test server's file store.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/download/changed_file_download.h"
#include "core/sha256.h"
#include "support/block_on.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace core {
namespace {

using qm_test::Rule;
using std::chrono::milliseconds;

// The program's waits shrunk to milliseconds, same shape: 2, 4, 8, 16 ms.
constexpr RetrySchedule fast_file_retries{5, milliseconds(1), 4};

// A file that cannot be opened reads as an empty string, so a missing target shows up as a content
// mismatch and not as an exception.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One file as both sides see it: `path` is relative to the staging folder, while the server finds
// the same bytes by `sha256` alone.
struct StoredFile {
  std::string path;
  std::string content;
  std::string sha256;
};

// Each test puts files into the server's store, sets the rules by which it misbehaves, then
// downloads through `jobs()` and checks the staging folder, the request log and the byte count.
// `floor_` and `floor_window_` are read when `jobs()` builds the client, so a test must change
// them before it downloads.
class ChangedFileDownloadTest : public ::testing::Test {
 protected:
  // Puts `content` into the server's store under its hash.
  StoredFile store(const std::string& path, const std::string& content) {
    const std::string hash = sha256_hex(content).value();
    // The first two hex digits name the folder and the whole hash names the file: a hash starting
    // with 3f is stored at depo/3f/3f.... `store_path()` must build the same address, with a
    // leading slash, or rules and request counts would miss the file.
    server_.put_file("depo/" + hash.substr(0, 2) + "/" + hash, content);
    return {path, content, hash};
  }
  static std::string store_path(const StoredFile& file) {
    return "/depo/" + file.sha256.substr(0, 2) + "/" + file.sha256;
  }

  // Makes a new client and a new `state_` on each call, so `bytes_done` starts again at zero and
  // afterwards tells only of the latest download.
  std::vector<FileJob> jobs(const std::vector<StoredFile>& files) {
    ClientSettings settings;
    settings.extra_ca_pem = server_.ca_pem();
    // Short for the silent-store cases; a body in flight never pauses this long.
    settings.stall_timeout = milliseconds(500);
    settings.floor_bytes_per_second = floor_;
    settings.floor_window = floor_window_;
    auto client = make_download_client(settings);
    EXPECT_TRUE(client.ok());
    std::vector<ChangedFile> changed;
    std::uint64_t total = 0;
    for (const StoredFile& f : files) {
      changed.push_back({f.path, f.content.size(), f.sha256});
      total += f.content.size();
    }
    // The total is kept at 1 or more, even for an empty list or files without content.
    state_ = make_download_state(std::nullopt, std::max<std::uint64_t>(total, 1), 0, nullptr);
    return plan_file_jobs(changed, server_.base_url(), "/depo/", staging_.path(), *client, state_);
  }

  DeltaResult<void> download(const StoredFile& file) {
    return qm_test::block_on(download_list_file(jobs({file}).front(), fast_file_retries));
  }

  qm_test::TestServer server_;
  qm_test::TempDir staging_;
  std::shared_ptr<SharedDownloadState> state_;
  std::uint64_t floor_ = 1024;
  milliseconds floor_window_{60000};
};

// Each row is one way the store can misbehave. A rule with `times` spoils only that many requests;
// one without it spoils all of them, so a failure worth retrying uses up the five attempts of
// `fast_file_retries`.
TEST_F(ChangedFileDownloadTest, MisbehavingStoreGivesItsKindAndText) {
  const std::string content(5000, 'k');
  const std::string wrong(5000, 'w');
  struct Case {
    const char* name;
    Rule rule;  // path filled in below
    bool ok;
    // Read only when `ok` is false; the rows that succeed leave it at its default.
    DeltaErrorKind kind;
    std::string text;
    std::size_t requests;
  };
  const StoredFile file = store("js/oyun.js", content);
  // `wrong` has the right length, 5000 bytes, so only the hash can tell it apart, and a second
  // mismatch ends the download after 2 requests as Content. A wrong length (4999 or 5001 bytes) is
  // Transient and may be tried up to 5 times. A 404 or 403 is Content after a single request.
  const Case cases[] = {
      {"wrong once then right", Rule{.body = wrong, .times = 1}, true, {}, "", 2},
      {"wrong twice", Rule{.body = wrong, .times = 2}, false, DeltaErrorKind::Content,
       "depo tutarsiz: " + file.sha256, 2},
      {"short once then right", Rule{.body = content.substr(1), .times = 1}, true, {}, "", 2},
      {"one byte too long once", Rule{.body = content + "Z", .times = 1}, true, {}, "", 2},
      {"always one byte too long", Rule{.body = content + "Z"}, false, DeltaErrorKind::Transient,
       "dosya boyu tutmadi", 5},
      {"not in the store", Rule{.status = 404}, false, DeltaErrorKind::Content,
       "depoda dosya yok: HTTP 404 Not Found", 1},
      {"forbidden", Rule{.status = 403}, false, DeltaErrorKind::Content,
       "depoda dosya yok: HTTP 403 Forbidden", 1},
      {"server error throughout", Rule{.status = 503}, false, DeltaErrorKind::Transient,
       "indirme baslamadi: HTTP 503 Service Unavailable", 5},
      {"no answer once", Rule{.times = 1, .hang = true}, true, {}, "", 2},
      {"silent after 100 bytes once", Rule{.times = 1, .stall_after = 100}, true, {}, "", 2},
      // Would never end if the download kept reading.
      {"endless body", Rule{.endless = true}, false, DeltaErrorKind::Transient,
       "dosya boyu tutmadi", 5},
  };
  // Taken by value because the rule's path is filled in here, while the table is const.
  for (Case c : cases) {
    c.rule.path = store_path(file);
    server_.set_rules({c.rule});
    // Without this, the good copy from an earlier row would still be there and fail the check that
    // a failed download leaves no target.
    std::filesystem::remove_all(staging_.path() / "js");
    // The server's log runs on through all rows, so each row counts only the requests added since
    // this point.
    const auto before = server_.requests(store_path(file)).size();

    auto done = download(file);
    const auto target = staging_.path() / "js" / "oyun.js";
    EXPECT_EQ(server_.requests(store_path(file)).size() - before, c.requests) << c.name;
    // Holds for both outcomes: the temporary file must be gone after a success and after the last
    // failed attempt.
    EXPECT_FALSE(std::filesystem::exists(staging_.path() / "js" / "oyun.js.qm-iniyor")) << c.name;
    if (c.ok) {
      ASSERT_TRUE(done.ok()) << c.name << ": " << done.message();
      EXPECT_TRUE(read_file(target) == content) << c.name;
      // Bytes of failed tries were taken back: only the good copy counts.
      EXPECT_EQ(state_->bytes_done.load(), content.size()) << c.name;
    } else {
      ASSERT_FALSE(done.ok()) << c.name;
      EXPECT_EQ(done.kind(), c.kind) << c.name;
      EXPECT_EQ(done.message(), c.text) << c.name;
      EXPECT_FALSE(std::filesystem::exists(target)) << c.name;
    }
  }
}

// A store that crawls under the speed floor (here 2048 bytes/s over 2 s) without ever going
// silent ends the attempt, which is tried again; the crawl's bytes are taken back.
TEST_F(ChangedFileDownloadTest, CrawlUnderTheSpeedFloorIsTriedAgain) {
  floor_ = 2048;
  floor_window_ = milliseconds(2000);
  const std::string content(5000, 'k');
  const StoredFile file = store("js/oyun.js", content);
  // Pauses of 20 ms stay far below the 500 ms stall limit, so only the speed floor can end this
  // attempt: 2048 bytes/s over 2 s asks for 4096 bytes. The rule covers one request, and the
  // second is served at full speed.
  server_.set_rules({Rule{.path = store_path(file), .times = 1, .trickle_body_ms = 20}});
  auto done = download(file);
  ASSERT_TRUE(done.ok()) << done.message();
  EXPECT_TRUE(read_file(staging_.path() / "js" / "oyun.js") == content);
  EXPECT_EQ(server_.requests(store_path(file)).size(), 2u);
  EXPECT_EQ(state_->bytes_done.load(), content.size());
}

// With no `times`, every one of the five attempts breaks off after 1000 bytes. The count must end
// at 0, not 5000: a broken attempt gives its bytes back.
TEST_F(ChangedFileDownloadTest, BrokenBodyIsRetriedAndPersistingBreaksAreTransient) {
  const StoredFile file = store("a.bin", std::string(200000, 'b'));
  server_.set_rules({Rule{.path = store_path(file), .drop_after = 1000}});
  auto done = download(file);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.kind(), DeltaErrorKind::Transient);
  // Only the start is compared, because the address that follows holds the test server's own base
  // URL.
  EXPECT_EQ(done.message().rfind("indirme koptu: error reading response body for url (", 0), 0u)
      << done.message();
  EXPECT_EQ(server_.requests(store_path(file)).size(), 5u);
  EXPECT_EQ(state_->bytes_done.load(), 0u);
}

TEST_F(ChangedFileDownloadTest, LeftoverTemporaryFileIsEmptiedAndAnExistingTargetReplaced) {
  const StoredFile file = store("index.html", "<html>yeni</html>");
  // This text is 30 bytes and the new page 17, so a temporary file that was not emptied first
  // would leave old bytes in the result. Both streams are temporaries, closed and flushed before
  // the download starts.
  std::ofstream(staging_.path() / "index.html.qm-iniyor") << "leftover of an interrupted run";
  std::ofstream(staging_.path() / "index.html") << "<html>eski</html>";
  auto done = download(file);
  ASSERT_TRUE(done.ok()) << done.message();
  EXPECT_EQ(read_file(staging_.path() / "index.html"), "<html>yeni</html>");
  EXPECT_FALSE(std::filesystem::exists(staging_.path() / "index.html.qm-iniyor"));
}

TEST_F(ChangedFileDownloadTest, SetDownloadsEveryFileOrEndsWithTheFirstFailure) {
  std::vector<StoredFile> files;
  for (int i = 0; i < 9; ++i) {
    // Nine files over three folders, so several share a parent. Sizes run from 1000 to 1008 bytes,
    // each with its own letter, which gives every file its own hash and store address.
    files.push_back(store("d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt",
                          std::string(1000 + i, static_cast<char>('a' + i))));
  }
  auto all = qm_test::block_on(download_list_files(jobs(files), fast_file_retries));
  ASSERT_TRUE(all.ok()) << all.message();
  for (const StoredFile& f : files)
    EXPECT_TRUE(read_file(staging_.path() / f.path) == f.content) << f.path;

  // Spoils only files[4], that is d1/f4.txt with 1004 bytes of 'e'; the other eight are still
  // served.
  server_.set_rules({Rule{.path = store_path(files[4]), .status = 404}});
  // Removes the staging folder itself too, so the second run has to make every folder again.
  std::filesystem::remove_all(staging_.path());
  auto failed = qm_test::block_on(download_list_files(jobs(files), fast_file_retries));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.kind(), DeltaErrorKind::Content);
  // The set passes on the failing file's own kind and text. Nothing is checked about the other
  // files, which may or may not have arrived by then.
  EXPECT_EQ(failed.message(), "depoda dosya yok: HTTP 404 Not Found");
}

}  // namespace
}  // namespace core
