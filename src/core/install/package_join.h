// The downloaded part files of the game package: their identity file, and joining them into
// "paket.indiriliyor" while hashing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace core {

// Most part files a package is ever split into; clean-ups always cover all of them.
inline constexpr std::size_t max_part_files = 6;

// root / "paket.indiriliyor.kimlik": the `sha256` text of the package whose parts are on disk.
std::filesystem::path package_identity_path(const std::filesystem::path& root);

// Keeps the part files when the identity file names this package (white space around it and
// ASCII letter case ignored); otherwise deletes the six part files and writes `sha256`, as
// given, as the new identity. Fails with "dosya acilamadi: {}" when that write fails.
base::Result<void> keep_parts_of_package(const std::filesystem::path& root,
                                         std::string_view sha256);

struct JoinedPackage {
  std::uint64_t bytes = 0;  // bytes written to the package
  std::string sha256;       // lower-case hex of those bytes
};

// Writes part files 0 .. part_count-1 (one per download range), each read to its end
// whatever its range's length, one after
// the other into `package` (created or truncated), with one 1 MiB buffer, hashing as it
// writes. Texts: "dosya acilamadi: {}", "parca acilamadi: {}", "parca okunamadi: {}",
// "diske yazilamadi (yer yetmiyor olabilir): {}".
base::Result<JoinedPackage> join_parts(const std::filesystem::path& root, std::size_t part_count,
                                       const std::filesystem::path& package);

// Deletes the six part files; errors are ignored.
void delete_part_files(const std::filesystem::path& root);

}  // namespace core
