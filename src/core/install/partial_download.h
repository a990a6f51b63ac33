// How much of an interrupted full-package download is already on disk, for the status
// check: the bytes the next full download will not fetch again.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/manifest/surum.h"

namespace core {

// Name of the identity file in the game root: the `sha256` text of the package whose
// part files are on disk (written by the full-package install).
inline constexpr const char* package_identity_file = "paket.indiriliyor.kimlik";

// The bytes the part files "paket.indiriliyor.{i}" in `root` hold, each capped at its
// range of `surum.boyut`, when the identity file names this package (white space
// around it and ASCII letter case ignored); 0 when it names another package or is
// missing, and 0 when every part is complete (nothing left to resume). Reads only
// file sizes and the identity file; never writes.
std::uint64_t partial_download_size(const std::filesystem::path& root, const Surum& surum);

}  // namespace core
