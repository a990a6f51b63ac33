/*
 * Checks, without a server, how a list of changed files becomes download jobs and how a download
 * fails when no answer can come. Planning is checked on the returned values alone. The download
 * cases go through `download_one`, which builds a client, a fresh state and a single job, and
 * `block_on` runs it to its end against a temporary staging folder. Together they fix the order of
 * work: the parent folder is made first, then the request is sent.
 */
#include "core/download/changed_file_download.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/block_on.h"
#include "support/temp_dir.h"

namespace core {
namespace {

using std::chrono::milliseconds;

// The program's waits shrunk to milliseconds, same shape: 2, 4, 8, 16 ms.
constexpr RetrySchedule fast_file_retries{5, milliseconds(1), 4};

// 64 characters, the length of a SHA-256 in hex, starting with "ab" so that the store folder is
// easy to see in the addresses.
const std::string kHash = "ab" + std::string(62, '0');

TEST(PlanFileJobs, StoreAddressFromTheHashAndTargetInTheStagingFolder) {
  auto state = make_download_state(std::nullopt, 1, 0, nullptr);
  const std::vector<ChangedFile> files{{"js/oyun.js", 12, kHash},
                                       {"index.html", 3, "cd" + kHash.substr(2)}};
  // The client may be null here because planning sends nothing.
  const auto jobs = plan_file_jobs(files, "https://h:1", "/depo/", "/tmp/staging", nullptr, state);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].url, "https://h:1/depo/ab/" + kHash);
  EXPECT_EQ(jobs[0].target, std::filesystem::path("/tmp/staging/js/oyun.js"));
  EXPECT_EQ(jobs[0].size, 12u);
  EXPECT_EQ(jobs[0].sha256, kHash);
  EXPECT_EQ(jobs[1].url, "https://h:1/depo/cd/cd" + kHash.substr(2));
  // The job holds the very state that was passed in, not a copy, so its progress is counted there.
  EXPECT_EQ(jobs[0].state, state);
}

// The parameters are taken by value so that they live in the coroutine's frame and outlast the
// caller's temporaries.
asio::awaitable<DeltaResult<void>> download_one(std::string url, std::filesystem::path target,
                                                std::uint64_t size, std::string sha256) {
  auto client = make_download_client(ClientSettings{});
  if (!client) co_return transient_error(client.error());
  FileJob job{std::move(url),    std::move(target),
              std::move(sha256), size,
              *client,           make_download_state(std::nullopt, size, 0, nullptr)};
  co_return co_await download_list_file(std::move(job), fast_file_retries);
}

TEST(DownloadListFile, SendFailuresThroughEveryAttemptAreTransientWithTheLastText) {
  qm_test::TempDir staging;
  const struct {
    // `text` is only the start of the message; the system's own reason follows it.
    std::string url;
    std::string text;
  } cases[] = {
      {"https://127.0.0.1:1/depo/ab/x",
       "indirme baslamadi: error sending request for url (https://127.0.0.1:1/depo/ab/x): "},
      {"not a url", "indirme baslamadi: builder error for url (not a url): "},
  };
  for (const auto& c : cases) {
    auto done = qm_test::block_on(download_one(c.url, staging.path() / "a" / "b.js", 3, kHash));
    ASSERT_FALSE(done.ok()) << c.url;
    EXPECT_EQ(done.kind(), DeltaErrorKind::Transient) << c.url;
    EXPECT_EQ(done.message().rfind(c.text, 0), 0u) << done.message();
    // The folder is there although no request succeeded, but no target file may be.
    EXPECT_TRUE(std::filesystem::is_directory(staging.path() / "a"));
    EXPECT_FALSE(std::filesystem::exists(staging.path() / "a" / "b.js"));
  }
}

TEST(DownloadListFile, ParentFolderThatCannotBeMadeIsContent) {
  qm_test::TempDir staging;
  std::ofstream(staging.path() / "a") << "a file where a folder should be";
  // The address is unusable as well, and would end as Transient if it were tried. Getting Content
  // shows that the folder failure comes first.
  auto done = qm_test::block_on(download_one("not a url", staging.path() / "a" / "b.js", 3, kHash));
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.kind(), DeltaErrorKind::Content);
  EXPECT_EQ(done.message().rfind("klasor: ", 0), 0u) << done.message();
  EXPECT_NE(done.message().find("(os error "), std::string::npos) << done.message();
}

}  // namespace
}  // namespace core
