// The command "oyun_durumu": the game package's status for the launcher page.
#pragma once

#include "app/startup/command_table.h"
#include "core/game_status.h"
#include "webshell/app.h"

namespace app {

// The body in the command table: the status with the program's settings.
AsyncAnswer oyun_durumu(webshell::AppHandle app);

// The status with the given settings, written as the GameStatus JSON object. Never fails:
// every failure is reported inside the status.
AsyncAnswer answer_game_status(core::GameStatusSettings settings);

}  // namespace app
