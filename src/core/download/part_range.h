// The byte ranges in which a game package is downloaded, and the part files that
// hold what has arrived of each.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace core {

// One download range of the package, [start, end). Never empty in a list made by
// split_into_parts.
struct PartRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  std::uint64_t length() const { return end - start; }
  friend bool operator==(const PartRange&, const PartRange&) = default;
};

// Packages from this size on travel as six parallel ranges, smaller ones as one.
inline constexpr std::uint64_t six_part_threshold = 16777216;  // 16 MiB

// One range for a package below 16 MiB, six of equal length (the last shorter)
// from 16 MiB on, none for an empty package.
std::vector<PartRange> split_into_parts(std::uint64_t size);

// Part file i of the package in the game root: "paket.indiriliyor.{i}". Invariant:
// it holds the first bytes of range i, in order, and is never longer than it.
std::filesystem::path part_file_path(const std::filesystem::path& root, std::size_t index);

// The bytes the part files in `root` already hold, each capped at its range's
// length; a part file that cannot be read counts 0.
std::uint64_t count_part_bytes(const std::vector<PartRange>& ranges,
                               const std::filesystem::path& root);

}  // namespace core
