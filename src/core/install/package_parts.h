// The downloaded part files of the game package and their identity file. The parts are read
// where they lie (PartStream); no joined copy is made.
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

// Deletes the six part files; errors are ignored.
void delete_part_files(const std::filesystem::path& root);

}  // namespace core
