// The command "oyun_onar": removes the installed game so that the next install starts anew.
#pragma once

#include <filesystem>

#include "app/startup/command_table.h"
#include "core/install/game_root.h"
#include "webshell/app.h"

namespace app {

// The body in the command table: the repair of the program's game root.
AsyncAnswer oyun_onar(webshell::AppHandle app);

// The repair of the game root under `resolve_data_dir` (`cache` none: the process-wide
// one): null, or the text the page shows. The deletion runs on the pool for blocking work.
AsyncAnswer answer_repair(core::DataDirResolver resolve_data_dir, core::GameRootCache* cache);

// Deletes, on the pool for blocking work and without waiting for it, what a repair that was
// cut short left beside the game root in `data_dir` (see core::remove_repair_leftovers).
// Called once at start; an install does the same before it writes.
void remove_repair_leftovers_later(std::filesystem::path data_dir);

}  // namespace app
