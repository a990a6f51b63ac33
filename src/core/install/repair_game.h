// Repair: removes the installed game completely, so that the next status check reports it
// as not installed and the next install starts from nothing.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "core/install/durable_steps.h"
#include "core/install/game_root.h"

namespace core {

// Names that a repair gives the game root it is deleting, beside it in the data folder:
// "oyun.silinecek-" followed by a random suffix.
inline constexpr std::string_view repair_trash_prefix = "oyun.silinecek-";

// Clears the served folder, then takes the game root out of use in one step before deleting
// anything: renamed to a trash name beside it, the rename flushed, and only then deleted, so
// that a repair cut short (the window closed, the process killed, the power lost) never leaves
// a half-deleted version behind a marker that still names it. Where the root cannot be
// renamed (a mount point, say), its marker is deleted and that flushed first. Fails with the
// game root's own text before anything changes, with install_busy_text while an install runs
// (nothing changes either), or with "oyun dosyalari silinemedi: {I/O error}" (the served
// folder stays cleared). Nothing outside the game root is touched but the trash it makes.
// Blocking: the command runs it on the runtime's pool for blocking work.
base::Result<void> repair_game(GameRootCache& cache, const DataDirResolver& resolve_data_dir,
                               DurableSteps& steps = system_steps());
base::Result<void> repair_game(const DataDirResolver& resolve_data_dir);

// Deletes what a repair that was cut short left in `data_dir` (the folder that holds the game
// root): every folder whose name begins with repair_trash_prefix. The folder's entries are
// flushed first, so the rename that made the trash is on disk before its content goes.
// Errors are ignored; the next start or install tries again. Blocking. Needs no install lock
// (it runs at start, beside the first commands): it and a repair's own deletion take turns.
void remove_repair_leftovers(const std::filesystem::path& data_dir,
                             DurableSteps& steps = system_steps());

}  // namespace core
