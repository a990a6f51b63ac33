// Which archive entry names may be written below the staging folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace core {

// The relative path an archive entry is unpacked to, or none when the entry must be
// skipped: a NUL byte in the name, a drive ("c:"), UNC or device ("//server", "\\?\")
// prefix, a name that begins at a root, or a ".." that would climb above the top level.
// Both "/" and "\" separate parts, since packages are also built on Windows. "." and empty
// parts are dropped and ".." is resolved against the parts before it, so the answer holds
// only plain parts and never leaves the folder it is joined to. A name that resolves to no
// part at all (".", "a/..") answers an empty path.
std::optional<std::filesystem::path> zip_entry_relative_path(std::string_view name);

// True when the name denotes a folder entry: it ends with "/" or "\".
bool is_zip_folder_entry(std::string_view name);

}  // namespace core
