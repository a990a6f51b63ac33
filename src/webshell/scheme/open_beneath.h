// Opening a file of a folder so that nothing outside the folder can be reached through it.
#pragma once

#include <filesystem>
#include <optional>

#include "webshell/scheme/asset_provider.h"

namespace webshell {

// Opens the regular file `relative` names inside `folder` without ever leaving the folder: a
// part that is a symbolic link may lead only to somewhere inside it, and ".." may not climb
// out of it. Never blocks on a FIFO or device (only regular files open). None when the file
// is missing, not regular, outside, or cannot be opened. The kernel resolves the path
// (openat2); where it cannot, open_file_beneath_by_path does the same job.
std::optional<AssetFile> open_file_beneath(const std::filesystem::path& folder,
                                           const std::filesystem::path& relative);

// The same by resolving the path first and opening the result without following a link in
// its last part: for kernels without openat2 (before Linux 5.6, or filtered).
std::optional<AssetFile> open_file_beneath_by_path(const std::filesystem::path& folder,
                                                   const std::filesystem::path& relative);

}  // namespace webshell
