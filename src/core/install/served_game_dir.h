// The served game folder: the version folder from which the asset provider serves the game,
// or none while no version is served (the launcher page then answers "/index.html").
#pragma once

#include <filesystem>
#include <optional>

namespace core {

// A copy of the served folder, or none. Takes the read lock only for the copy, so callers
// read files after the lock is released.
std::optional<std::filesystem::path> get_served_game_dir();

// Replaces the served folder (none clears it). Holds the write lock only for the swap.
void set_served_game_dir(std::optional<std::filesystem::path> folder);

}  // namespace core
