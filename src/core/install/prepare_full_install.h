// Clearing the old installation before a full package is unpacked.
#pragma once

#include <filesystem>

namespace core {

// Stops serving the game, deletes ".etkin", deletes "medya" and "medya-paketi.indiriliyor"
// in the folder that holds the game root (what an earlier client kept there), and deletes
// every folder in the game root with all it holds: old versions, staging folders, anything
// else. Files of the root stay (the verified package among them). Errors are ignored; a
// root that cannot be listed is left untouched.
void prepare_full_install(const std::filesystem::path& root);

}  // namespace core
