// Clearing what an earlier installation left before a full package is unpacked.
#pragma once

#include <filesystem>
#include <optional>

namespace core {

// Deletes "medya" and "medya-paketi.indiriliyor" in the folder that holds the game root (what
// an earlier client kept there) and every folder in the game root with all it holds (old
// versions, staging folders, anything else) except `keep`, the active version's folder: it
// stays served and playable until the new version has replaced it. ".etkin" and the files of
// the root (the part files among them) stay. Errors are ignored; a root that cannot be
// listed is left untouched.
void prepare_full_install(const std::filesystem::path& root,
                          const std::optional<std::filesystem::path>& keep);

}  // namespace core
