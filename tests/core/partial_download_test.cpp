/*
 * Checks how many bytes of a package count as already downloaded, from its identity file and the
 * sizes of its part files. Each table row is built as a small folder on disk and measured once.
 * The result is 0 both when nothing usable is there and when every part is complete, because in
 * either case there is no download to resume.
 */
#include "core/install/partial_download.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/download/part_range.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string kHash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
// Five full ranges make 13981015 bytes, which leaves 2796201 for the sixth.
constexpr std::uint64_t kSixParts = 16777216;  // six ranges of 2796203 bytes, the last 2796201
constexpr std::uint64_t kRange = 2796203;

struct PartialCase {
  const char* name;
  std::uint64_t boyut;
  std::optional<std::string> identity;              // content of the identity file; none: no file
  std::vector<std::optional<std::uint64_t>> parts;  // size of part file i; none: missing
  std::uint64_t expected;
};

// In the capped row, part 1 is 5000 bytes too long and counts as 2796203 only; with part 0 and the
// 100 bytes of part 2 that gives 5592506. The missing and empty parts add nothing.
const PartialCase kCases[] = {
    {"no identity file", 1000, std::nullopt, {400}, 0},
    {"identity of another package", 1000, std::string(64, 'a'), {400}, 0},
    {"identity with a prefix of the hash", 1000, kHash.substr(0, 63), {400}, 0},
    {"one part under way", 1000, kHash, {400}, 400},
    {"identity in upper case with a line break",
     1000,
     "  9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08\n",
     {400},
     400},
    {"no part file yet", 1000, kHash, {}, 0},
    {"single part complete: nothing to resume", 1000, kHash, {1000}, 0},
    {"single part longer than its range is capped, so complete", 1000, kHash, {1500}, 0},
    {"six parts, each capped at its range",
     kSixParts,
     kHash,
     {kRange, kRange + 5000, 100, std::nullopt, 0, std::nullopt},
     2 * kRange + 100},
    {"six parts all complete",
     kSixParts,
     kHash,
     {kRange, kRange, kRange, kRange, kRange, kRange - 2},
     0},
};

class PartialDownloadSize : public ::testing::TestWithParam<PartialCase> {};

TEST_P(PartialDownloadSize, CountsThisPackagesPartsOnly) {
  const PartialCase& c = GetParam();
  SCOPED_TRACE(c.name);
  qm_test::TempDir root;
  // The temporary stream closes at the end of the statement, so the identity is on disk before it
  // is read.
  if (c.identity) std::ofstream(root.path() / core::package_identity_file) << *c.identity;
  for (std::size_t i = 0; i < c.parts.size(); ++i) {
    if (!c.parts[i]) continue;
    const fs::path part = core::part_file_path(root.path(), i);
    // resize_file needs an existing file, so an empty one is created and closed first.
    std::ofstream(part).close();
    fs::resize_file(part, *c.parts[i]);  // sparse: no real bytes written
  }
  core::Surum surum;
  surum.surum = "2.0";
  surum.sha256 = kHash;
  surum.boyut = c.boyut;
  EXPECT_EQ(core::partial_download_size(root.path(), surum), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PartialDownloadSize, ::testing::ValuesIn(kCases));

}  // namespace
