// Package parts against the local HTTPS test server and its misbehaviours.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "core/download/package_download.h"
#include "recording_sink.h"
#include "support/block_on.h"
#include "support/patience.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace core {
namespace {

using qm_test::Rule;
using std::chrono::milliseconds;

// The program's waits shrunk to milliseconds, same shape: 1, 2, 4, 8, 8 ms.
constexpr RetrySchedule fast_part_retries{6, milliseconds(1), 4};

std::string sample(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    content[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return content;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PackageDownloadTest : public ::testing::Test {
 protected:
  void put_package(const std::string& content) { server_.put_file("paket.zip", content); }
  std::string url() const { return server_.base_url() + "/paket.zip"; }
  std::filesystem::path part(std::size_t i) const { return part_file_path(root_.path(), i); }

  ClientSettings settings() const {
    ClientSettings s;
    s.extra_ca_pem = server_.ca_pem();
    s.stall_timeout = stall_;
    s.floor_bytes_per_second = floor_;
    s.floor_window = floor_window_;
    return s;
  }

  base::Result<void> run_parts(const std::vector<PartRange>& ranges,
                               std::shared_ptr<SharedDownloadState> state) {
    auto client = make_download_client(settings());
    if (!client) return std::move(client).take_error();
    return qm_test::block_on(
        download_parts(*client, url(), root_.path(), ranges, state, fast_part_retries));
  }

  // One part [start, end) of a package of `total` bytes, as part file 0.
  base::Result<void> run_part(PartRange range, std::shared_ptr<SharedDownloadState> state) {
    auto client = make_download_client(settings());
    if (!client) return std::move(client).take_error();
    return qm_test::block_on(
        download_part(*client, url(), part(0), range, state, fast_part_retries));
  }

  std::vector<std::optional<std::string>> ranges_asked() const {
    std::vector<std::optional<std::string>> asked;
    for (const auto& request : server_.requests("/paket.zip")) asked.push_back(request.range);
    return asked;
  }

  qm_test::TestServer server_;
  qm_test::TempDir root_;
  // Long enough that a loaded machine never trips them; the tests of the limits shorten them.
  milliseconds stall_{10000};
  std::uint64_t floor_ = 1024;
  milliseconds floor_window_{60000};
};

TEST_F(PackageDownloadTest, SinglePartFromZeroAcceptsTwoHundredAndWritesExactlyTheSize) {
  const std::string package = sample(100000);
  put_package(package + std::string(500, 'Z'));  // the server sends more than the package
  server_.set_rules({Rule{.path = "/paket.zip", .ignore_range = true}});
  auto state = make_download_state(std::nullopt, package.size(), 0, nullptr);

  auto done = run_parts(split_into_parts(package.size()), state);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_TRUE(read_file(part(0)) == package);
  EXPECT_EQ(state->bytes_done.load(), package.size());
  EXPECT_EQ(ranges_asked(), (std::vector<std::optional<std::string>>{"bytes=0-99999"}));
}

TEST_F(PackageDownloadTest, TwoHundredIsAFailureForALaterPart) {
  const std::string package = sample(100000);
  put_package(package);
  server_.set_rules({Rule{.path = "/paket.zip", .ignore_range = true}});
  auto state = make_download_state(std::nullopt, package.size(), 0, nullptr);

  auto done = run_part({50000, 100000}, state);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "indirme baslamadi: HTTP 200 OK");
  EXPECT_EQ(server_.requests("/paket.zip").size(), 6u);
  EXPECT_FALSE(std::filesystem::exists(part(0)));
}

// A server that ignores Range once broke off a one-part download: the part file it left must
// not make every later attempt fail. The next whole answer starts the part again.
TEST_F(PackageDownloadTest, ServerIgnoringRangeCannotBlockAOnePartPackage) {
  const std::string package = sample(100000);
  put_package(package);
  server_.set_rules(
      {Rule{.path = "/paket.zip", .drop_after = 30000, .ignore_range = true, .times = 1},
       Rule{.path = "/paket.zip", .ignore_range = true}});
  auto state = make_download_state(std::nullopt, package.size(), 0, nullptr);

  auto done = run_parts(split_into_parts(package.size()), state);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_TRUE(read_file(part(0)) == package);
  EXPECT_EQ(ranges_asked(),
            (std::vector<std::optional<std::string>>{"bytes=0-99999", "bytes=30000-99999"}));
  EXPECT_EQ(state->bytes_done.load(), package.size());  // the dropped 30000 counted once
}

// An answer for another range than asked is not written; the part asks again by itself.
TEST_F(PackageDownloadTest, AnswerForAnotherRangeIsRetriedWithoutWritingIt) {
  const std::string package = sample(100000);
  put_package(package);
  const struct {
    const char* name;
    std::optional<int> times;
    bool ok;
    std::size_t requests;
  } cases[] = {
      {"once", 1, true, 2},
      {"always", std::nullopt, false, 6},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(part(0));
    server_.set_rules({Rule{.path = "/paket.zip", .times = c.times, .range_shift = 10}});
    const auto before = server_.requests("/paket.zip").size();
    auto state = make_download_state(std::nullopt, package.size(), 0, nullptr);

    auto done = run_parts(split_into_parts(package.size()), state);
    EXPECT_EQ(server_.requests("/paket.zip").size() - before, c.requests) << c.name;
    if (c.ok) {
      ASSERT_TRUE(done.ok()) << c.name << ": " << done.error();
      EXPECT_TRUE(read_file(part(0)) == package) << c.name;
      EXPECT_EQ(state->bytes_done.load(), package.size()) << c.name;
    } else {
      ASSERT_FALSE(done.ok()) << c.name;
      EXPECT_EQ(done.error(),
                "indirme baslamadi: yanlis aralik: Content-Range \"bytes 10-99999/100000\", "
                "istenen bytes=0-99999")
          << c.name;
      EXPECT_FALSE(std::filesystem::exists(part(0))) << c.name;
      EXPECT_EQ(state->bytes_done.load(), 0u) << c.name;
    }
  }
}

// A server that goes silent, before its answer or within the body, ends the attempt after
// the stall limit; the next attempt resumes from what the part file holds.
TEST_F(PackageDownloadTest, SilentServerIsLeftAfterTheStallLimitAndThePartResumes) {
  stall_ = milliseconds(500);
  const std::string package = sample(100000);
  put_package(package);
  const struct {
    const char* name;
    Rule rule;
    std::vector<std::optional<std::string>> asked;
  } cases[] = {
      {"no answer",
       Rule{.path = "/paket.zip", .times = 1, .hang = true},
       {"bytes=0-99999", "bytes=0-99999"}},
      {"silent after 100 bytes",
       Rule{.path = "/paket.zip", .times = 1, .stall_after = 100},
       {"bytes=0-99999", "bytes=100-99999"}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(part(0));
    server_.set_rules({c.rule});
    const auto before = server_.requests("/paket.zip").size();
    auto state = make_download_state(std::nullopt, package.size(), 0, nullptr);

    auto done = run_parts(split_into_parts(package.size()), state);
    ASSERT_TRUE(done.ok()) << c.name << ": " << done.error();
    EXPECT_TRUE(read_file(part(0)) == package) << c.name;
    auto asked = ranges_asked();
    asked.erase(asked.begin(), asked.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(asked, c.asked) << c.name;
  }
}

// A server that crawls under the speed floor (here 2048 bytes/s over 2 s) without ever going
// silent ends the attempt; the next one resumes from what the part file holds.
TEST_F(PackageDownloadTest, CrawlUnderTheSpeedFloorEndsTheAttemptAndThePartResumes) {
  floor_ = 2048;
  floor_window_ = milliseconds(2000);
  const std::string package = sample(100000);
  put_package(package);
  server_.set_rules({Rule{.path = "/paket.zip", .times = 1, .trickle_body_ms = 20}});
  auto state = make_download_state(std::nullopt, package.size(), 0, nullptr);

  auto done = run_parts(split_into_parts(package.size()), state);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_TRUE(read_file(part(0)) == package);
  const auto asked = ranges_asked();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], "bytes=0-99999");
  // The crawl brought some bytes; they were kept.
  ASSERT_TRUE(asked[1].has_value());
  EXPECT_NE(*asked[1], "bytes=0-99999");
  EXPECT_TRUE(asked[1]->ends_with("-99999")) << *asked[1];
}

TEST_F(PackageDownloadTest, ClientErrorStatusEndsTheDownloadAfterOneRequest) {
  put_package(sample(1000));
  server_.set_rules({Rule{.path = "/paket.zip", .status = 404}});
  auto state = make_download_state(std::nullopt, 1000, 0, nullptr);
  auto done = run_parts(split_into_parts(1000), state);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "indirme baslamadi: HTTP 404 Not Found");
  EXPECT_EQ(server_.requests("/paket.zip").size(), 1u);
}

TEST_F(PackageDownloadTest, ServerErrorIsRetriedSixTimesThenFailsWithTheLastText) {
  put_package(sample(1000));
  server_.set_rules({Rule{.path = "/paket.zip", .status = 503}});
  auto state = make_download_state(std::nullopt, 1000, 0, nullptr);
  auto done = run_parts(split_into_parts(1000), state);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "indirme baslamadi: HTTP 503 Service Unavailable");
  EXPECT_EQ(server_.requests("/paket.zip").size(), 6u);
}

TEST_F(PackageDownloadTest, DroppedConnectionResumesWithARangeForTheRestOnly) {
  const std::string package = sample(100000);
  put_package(package);
  server_.set_rules({Rule{.path = "/paket.zip", .drop_after = 30000, .times = 1}});
  auto state = make_download_state(std::nullopt, package.size(), 0, nullptr);

  auto done = run_parts(split_into_parts(package.size()), state);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_TRUE(read_file(part(0)) == package);
  EXPECT_EQ(ranges_asked(),
            (std::vector<std::optional<std::string>>{"bytes=0-99999", "bytes=30000-99999"}));
  EXPECT_EQ(state->bytes_done.load(), package.size());
}

TEST_F(PackageDownloadTest, PartFileLongerThanItsRangeIsFetchedAgainFromTheStart) {
  const std::string package = sample(100000);
  put_package(package);
  std::ofstream(part(0), std::ios::binary) << std::string(100005, 'Q');
  const auto ranges = split_into_parts(package.size());
  auto state = make_download_state(std::nullopt, package.size(),
                                   count_part_bytes(ranges, root_.path()), nullptr);
  ASSERT_EQ(state->bytes_done.load(), package.size());

  auto done = run_parts(ranges, state);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_TRUE(read_file(part(0)) == package);
  // Counted once, not twice: the thrown-away file's bytes were taken back first.
  EXPECT_EQ(state->bytes_done.load(), package.size());
  EXPECT_EQ(ranges_asked(), (std::vector<std::optional<std::string>>{"bytes=0-99999"}));
}

// A part file longer than its range that cannot be deleted (here: on a read-only disk) is
// taken back from the byte count once, not once per attempt.
TEST_F(PackageDownloadTest, UndeletableTooLongPartIsTakenBackOnce) {
  put_package(sample(1000));
  server_.set_rules({Rule{.path = "/paket.zip", .status = 503}});
  qm_test::TempDir disk;
  if (::mount("tmpfs", disk.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    std::filesystem::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk.path()};
  const auto path = disk.path() / "paket.indiriliyor.0";
  std::ofstream(path, std::ios::binary) << std::string(1005, 'Q');
  ASSERT_EQ(::mount(nullptr, disk.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);
  // Other parts' bytes keep the count well above zero, so every take-back would show.
  auto state = make_download_state(std::nullopt, 10000, 9000, nullptr);

  auto client = make_download_client(settings());
  ASSERT_TRUE(client.ok()) << client.error();
  auto done = qm_test::block_on(
      download_part(*client, url(), path, PartRange{0, 1000}, state, fast_part_retries));
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "indirme baslamadi: HTTP 503 Service Unavailable");
  EXPECT_EQ(server_.requests("/paket.zip").size(), 6u);
  EXPECT_EQ(state->bytes_done.load(), 8000u);
}

TEST_F(PackageDownloadTest, SixEarlyEndsWithoutAnErrorGiveIndirmeTamamlanamadi) {
  put_package(sample(1000));
  // An honest 206 that is simply shorter than the part: no transfer error.
  server_.set_rules({Rule{.path = "/paket.zip", .range_limit = 2}});
  auto state = make_download_state(std::nullopt, 1000, 0, nullptr);

  auto done = run_parts(split_into_parts(1000), state);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "indirme tamamlanamadi");
  // Each try appends what came and asks for the rest after it.
  EXPECT_EQ(read_file(part(0)), sample(1000).substr(0, 12));
  const auto asked = ranges_asked();
  ASSERT_EQ(asked.size(), 6u);
  EXPECT_EQ(asked[5], "bytes=10-999");
}

TEST_F(PackageDownloadTest, SixPartsEachFetchTheirRangeAndReportProgressUpToHundred) {
  const std::string package = sample(16777216 + 1000);
  put_package(package);
  auto sink = std::make_shared<qm_test::RecordingSink>();
  const auto ranges = split_into_parts(package.size());
  auto state = make_download_state(std::nullopt, package.size(), 0, sink);

  auto done = run_parts(ranges, state);
  ASSERT_TRUE(done.ok()) << done.error();
  std::string joined;
  for (std::size_t i = 0; i < ranges.size(); ++i) joined += read_file(part(i));
  EXPECT_TRUE(joined == package);

  auto asked = ranges_asked();
  std::sort(asked.begin(), asked.end());
  std::vector<std::optional<std::string>> expected;
  for (const PartRange& r : ranges)
    expected.push_back("bytes=" + std::to_string(r.start) + "-" + std::to_string(r.end - 1));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(asked, expected);

  const auto events = sink->events();
  ASSERT_FALSE(events.empty());
  EXPECT_LE(events.size(), 101u);  // one per whole-number percentage at most
  EXPECT_EQ(events.back(),
            "oyun-ilerleme {\"asama\":\"indiriliyor\",\"inen\":" + std::to_string(package.size()) +
                ",\"toplam\":" + std::to_string(package.size()) + ",\"yuzde\":100}");
}

TEST_F(PackageDownloadTest, FirstFailingPartEndsTheJoinAndDropsTheOthersWhereTheyStand) {
  const std::string package = sample(16777216);
  put_package(package);
  // The first request fails at once; the other five would get their answer only after the
  // tests' whole patience, so a join that waited for them cannot end in time on any machine.
  server_.set_rules({Rule{.path = "/paket.zip", .status = 404, .times = 1},
                     Rule{.path = "/paket.zip", .delay_ms = qm_test::patience_ms()}});
  const auto ranges = split_into_parts(package.size());
  auto state = make_download_state(std::nullopt, package.size(), 0, nullptr);

  auto done = run_parts(ranges, state);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "indirme baslamadi: HTTP 404 Not Found");
  // Had the join waited for the others, their part files would be complete.
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_FALSE(std::filesystem::exists(part(i))) << i;
  }
  EXPECT_EQ(state->bytes_done.load(), 0u);
}

TEST_F(PackageDownloadTest, SpeedLimitHoldsTheDownloadToItsRate) {
  // 60000 bytes at 100000 bytes per second cannot take less than 0.6 s, three times the
  // stall limit: the holds of the speed limit are not stalls.
  stall_ = milliseconds(200);
  const std::string package = sample(60000);
  put_package(package);
  auto state = make_download_state(100000, package.size(), 0, nullptr);
  auto done = run_parts(split_into_parts(package.size()), state);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_GE(std::chrono::steady_clock::now() - state->started, milliseconds(600));
  EXPECT_TRUE(read_file(part(0)) == package);
}

}  // namespace
}  // namespace core
