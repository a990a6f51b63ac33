// Repair: removes the installed game completely, so that the next status check reports it
// as not installed and the next install starts from nothing.
#pragma once

#include "base/result.h"
#include "core/install/game_root.h"

namespace core {

// Clears the served folder, then deletes the game root with everything it holds. Fails with
// the game root's own text before anything changes, with install_busy_text while an install
// runs (nothing changes either), or with "oyun dosyalari silinemedi: {I/O error}" (the
// served folder stays cleared). Nothing outside the game root is touched. Blocking: the
// command runs it on the runtime's pool for blocking work.
base::Result<void> repair_game(GameRootCache& cache, const DataDirResolver& resolve_data_dir);
base::Result<void> repair_game(const DataDirResolver& resolve_data_dir);

}  // namespace core
