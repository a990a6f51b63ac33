// The command "oyun_indir": installs or updates the game to the version the servers offer.
#pragma once

#include "app/startup/command_table.h"
#include "core/install/install_game.h"
#include "webshell/app.h"

namespace app {

// The body in the command table: the install with the program's settings, its progress sent
// to the pages as "oyun-ilerleme".
AsyncAnswer oyun_indir(webshell::AppHandle app);

// The install with the given settings, its "oyun-ilerleme" events emitted through `app`: the
// installed version name as a JSON string, or the text the page shows.
AsyncAnswer answer_install(webshell::AppHandle app, core::InstallSettings settings);

}  // namespace app
