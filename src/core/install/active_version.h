// Reading the active version: the game root's ".etkin" file names the version folder that
// is installed and served.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace core {

// Name of the file in the game root that holds the active version's name (UTF-8 text).
inline constexpr const char* active_version_file = ".etkin";

struct ActiveVersion {
  std::string name;              // a valid version name
  std::filesystem::path folder;  // game root / name; holds "index.html"
};

// The version named by root/".etkin" (white space around the name ignored) when that name is
// valid and its folder holds a regular file "index.html"; none for every failure. Never
// writes, repairs or deletes anything.
std::optional<ActiveVersion> read_active_version(const std::filesystem::path& root);

}  // namespace core
