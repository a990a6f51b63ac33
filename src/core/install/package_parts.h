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

// Whether the identity file names this package (white space around it and ASCII letter case
// ignored): the part files on disk then hold its leading bytes. A missing or unreadable
// identity file names no package.
bool parts_are_of_package(const std::filesystem::path& root, std::string_view sha256);

// Writes `sha256`, as given, as the identity of the parts to come. Fails with
// "dosya acilamadi: {}".
base::Result<void> write_package_identity(const std::filesystem::path& root,
                                          std::string_view sha256);

// The sizes of the six part files now (0 for a missing one): what a download phase starts from.
std::vector<std::uint64_t> part_file_sizes(const std::filesystem::path& root);

// Cuts every part file back to its size in `sizes` (from part_file_sizes), deleting one that
// held nothing: the bytes a download wrote before the disk ran full go back to the disk.
// Errors are ignored.
void give_back_part_bytes(const std::filesystem::path& root,
                          const std::vector<std::uint64_t>& sizes);

// Deletes the six part files; errors are ignored.
void delete_part_files(const std::filesystem::path& root);

}  // namespace core
