// The body of "oyun_durumu": whether the installed game is current, how much the next
// install would download, how much of an interrupted full download is on disk, and why
// when no server gave a usable manifest. It only reads: nothing on disk changes, and the
// only process state it may touch is the remembered server base and the game-root cache.
#pragma once

#include <asio/awaitable.hpp>

#include "core/install/game_root.h"
#include "core/http/http_client.h"
#include "core/manifest/manifest_fetch.h"
#include "core/status_payloads.h"

namespace core {

// What the command takes from the program (the app fills it from the build settings; tests
// inject their own servers, key and folders).
struct GameStatusSettings {
  DataDirResolver resolve_data_dir;     // the per-user data folder that holds the game root
  GameRootCache* root_cache = nullptr;  // none: the process-wide cache
  ManifestSettings manifest;            // the two servers, the public key, the remembered base
  ClientSettings client;                // settings of both HTTP clients
};

// Always answers a GameStatus: a failure to read the manifest goes into `hata`; any
// failure on the file-list path silently leaves `boyut` at the full package size. Pass a
// named GameStatusSettings (see the g++ 12 note in base/runtime.h).
asio::awaitable<GameStatus> oyun_durumu(GameStatusSettings settings);

}  // namespace core
