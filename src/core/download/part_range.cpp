/*
 * Cuts a package size into consecutive ranges and totals what is on disk for them; a range's
 * position in the list is its part file's number.
 */
#include "core/download/part_range.h"

#include <algorithm>
#include <string>
#include <system_error>

namespace core {

std::vector<PartRange> split_into_parts(std::uint64_t size) {
  const std::uint64_t count = size < six_part_threshold ? 1 : 6;
  // Rounded up so that six lengths cover the size: 16777217 bytes give 2796203, and the last range
  // gets the remaining 2796202.
  const std::uint64_t length = std::max<std::uint64_t>(1, size / count + (size % count != 0));
  std::vector<PartRange> ranges;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t start = i * length;
    // Size 0 stops here at once, leaving the list empty.
    if (start >= size) break;
    // start + length, capped at the size without computing (i + 1) × length, which wraps
    // for sizes near 2^64 and would drop the last range.
    const std::uint64_t end = start + std::min(length, size - start);
    ranges.push_back({start, end});
  }
  return ranges;
}

std::filesystem::path part_file_path(const std::filesystem::path& root, std::size_t index) {
  return root / ("paket.indiriliyor." + std::to_string(index));
}

std::uint64_t count_part_bytes(const std::vector<PartRange>& ranges,
                               const std::filesystem::path& root) {
  std::uint64_t held = 0;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(part_file_path(root, i), error);
    // A part not yet started has no file, which is no failure here.
    if (error) continue;
    held += std::min<std::uint64_t>(size, ranges[i].length());
  }
  return held;
}

}  // namespace core
