// The settings of the package commands, taken from the build settings: the two servers,
// the publisher's key and the extra root certificates. The only place in the program that
// hands them to the core.
#pragma once

#include "core/http/http_client.h"
#include "core/install/game_root.h"
#include "core/manifest/manifest_fetch.h"
#include "webshell/app.h"

namespace app {

// The two servers and the key; the remembered server base is the process-wide one.
core::ManifestSettings manifest_settings();

// The client's limits as shipped (a 15-second connect limit and the rest, http_client.h), the
// system's roots plus the built-in extra PEM. Used by the package commands and the shell
// update alike.
core::ClientSettings client_settings();

// The per-user data folder of `app`, which holds the game root.
core::DataDirResolver data_dir_resolver(webshell::AppHandle app);

}  // namespace app
