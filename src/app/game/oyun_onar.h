// The command "oyun_onar": removes the installed game so that the next install starts anew.
#pragma once

#include "app/startup/command_table.h"
#include "core/install/game_root.h"
#include "webshell/app.h"

namespace app {

// The body in the command table: the repair of the program's game root.
AsyncAnswer oyun_onar(webshell::AppHandle app);

// The repair of the game root under `resolve_data_dir` (`cache` none: the process-wide
// one): null, or the text the page shows. The deletion runs on the pool for blocking work.
AsyncAnswer answer_repair(core::DataDirResolver resolve_data_dir, core::GameRootCache* cache);

}  // namespace app
