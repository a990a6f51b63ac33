/*
 * Runs download_parts against an address that cannot be requested, so no server is needed: a
 * success means the files on disk already sufficed, and a failure shows the error text. The parts
 * helper makes a client and awaits the download with the millisecond schedule, while block_on runs
 * that coroutine to its end inside the test.
 */
#include "core/download/package_download.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/block_on.h"
#include "support/temp_dir.h"

namespace core {
namespace {

using std::chrono::milliseconds;

// The program's waits shrunk to milliseconds, same shape: 1, 2, 4, 8, 8 ms.
constexpr RetrySchedule fast_part_retries{6, milliseconds(1), 4};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The arguments are taken by value, so the coroutine frame holds its own copies for as long as the
// awaited download runs.
asio::awaitable<base::Result<void>> parts(std::string url, std::filesystem::path root,
                                          std::vector<PartRange> ranges,
                                          std::shared_ptr<SharedDownloadState> state) {
  auto client = make_download_client(ClientSettings{});
  if (!client) co_return std::move(client).take_error();
  co_return co_await download_parts(*client, url, root, ranges, state, fast_part_retries);
}

TEST(DownloadParts, NoRangeSucceedsAtOnce) {
  qm_test::TempDir root;
  auto state = make_download_state(std::nullopt, 0, 0, nullptr);
  EXPECT_TRUE(qm_test::block_on(parts("not a url", root.path(), {}, state)).ok());
}

TEST(DownloadParts, CompletePartFilesSendNoRequest) {
  qm_test::TempDir root;
  const std::vector<PartRange> ranges{{0, 3}, {3, 5}};
  // The unnamed stream closes at the end of the statement, so the bytes are on disk before the
  // download looks at them.
  std::ofstream(part_file_path(root.path(), 0)) << "abc";
  std::ofstream(part_file_path(root.path(), 1)) << "de";
  auto state = make_download_state(std::nullopt, 5, 5, nullptr);
  // Any request would fail on this address.
  EXPECT_TRUE(qm_test::block_on(parts("not a url", root.path(), ranges, state)).ok());
  EXPECT_EQ(read_file(part_file_path(root.path(), 0)), "abc");
}

TEST(DownloadParts, UnusableAddressFailsEveryAttemptWithTheBuilderError) {
  qm_test::TempDir root;
  auto state = make_download_state(std::nullopt, 10, 0, nullptr);
  auto done = qm_test::block_on(parts("not a url", root.path(), {{0, 10}}, state));
  ASSERT_FALSE(done.ok());
  // rfind with position 0 is a prefix check; any text after the prefix is accepted.
  EXPECT_EQ(done.error().rfind("indirme baslamadi: builder error for url (not a url)", 0), 0u)
      << done.error();
  EXPECT_FALSE(std::filesystem::exists(part_file_path(root.path(), 0)));
}

}  // namespace
}  // namespace core
