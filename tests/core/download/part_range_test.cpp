/*
 * Checks how a package size is cut into half-open byte ranges, and how the bytes already on disk
 * are summed over the part files of such ranges. The split is pure arithmetic; the count reads
 * file sizes in a temporary folder.
 */
#include "core/download/part_range.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace core {
namespace {

TEST(SplitIntoParts, OnePartBelowSixteenMebibytes) {
  EXPECT_EQ(split_into_parts(16777215), (std::vector<PartRange>{{0, 16777215}}));
  EXPECT_EQ(split_into_parts(1), (std::vector<PartRange>{{0, 1}}));
}

TEST(SplitIntoParts, SixEqualPartsFromSixteenMebibytesTheLastShorter) {
  // Traced: 16777221 / 6 gives 2796203, five such parts end at 13981015, and the last one holds
  // the remaining 2796201 bytes, two fewer.
  const std::uint64_t length = (16777216 + 5) / 6;  // 2796203, rounded up
  const auto ranges = split_into_parts(16777216);
  ASSERT_EQ(ranges.size(), 6u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(ranges[i], (PartRange{i * length, (i + 1) * length})) << i;
  }
  EXPECT_EQ(ranges[5], (PartRange{5 * length, 16777216}));
  EXPECT_EQ(ranges[5].length(), length - 2);
}

TEST(SplitIntoParts, RangesCoverTheSizeWithoutGapsOrEmptyParts) {
  // The largest sizes a manifest can state must not wrap the end of the last range.
  const std::uint64_t sizes[] = {16777216,   16777217,       16777222,  104857600,
                                 1ull << 40, UINT64_MAX - 5, UINT64_MAX};
  // UINT64_MAX - 5 is the largest size that still takes the + 5 of the rounding without wrapping;
  // for UINT64_MAX the sum wraps.
  for (std::uint64_t size : sizes) {
    const auto ranges = split_into_parts(size);
    ASSERT_EQ(ranges.size(), 6u) << size;
    std::uint64_t next = 0;
    for (const PartRange& range : ranges) {
      EXPECT_EQ(range.start, next) << size;
      EXPECT_GT(range.end, range.start) << size;
      next = range.end;
    }
    EXPECT_EQ(next, size);
  }
}

TEST(SplitIntoParts, NothingForAnEmptyPackage) { EXPECT_TRUE(split_into_parts(0).empty()); }

TEST(CountPartBytes, SumsPartFilesEachCappedAtItsRangeMissingOnesCountZero) {
  qm_test::TempDir root;
  const std::vector<PartRange> ranges{{0, 10}, {10, 20}, {20, 30}, {30, 35}};
  std::ofstream(part_file_path(root.path(), 0)) << std::string(4, 'a');   // 4 of 10
  std::ofstream(part_file_path(root.path(), 1)) << std::string(25, 'b');  // too long: 10
  // part 2 missing: 0
  std::filesystem::create_directory(part_file_path(root.path(), 3));  // unreadable size: 0
  // 4 + 10 + 0 + 0; without the cap the overlong file would raise the sum to 29.
  EXPECT_EQ(count_part_bytes(ranges, root.path()), 14u);
  EXPECT_EQ(part_file_path(root.path(), 3).filename(), "paket.indiriliyor.3");
}

}  // namespace
}  // namespace core
