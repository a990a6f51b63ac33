/*
 * Answers the game status with two coroutines: the outer one builds the settings around the
 * application handle, the inner one awaits the core's status and passes the record through JSON
 * text to obtain the answer's value.
 */
#include "app/oyun_durumu.h"

#include <utility>

#include "app/package_settings.h"
#include "core/json_record.h"

namespace app {

AsyncAnswer answer_game_status(core::GameStatusSettings settings) {
  core::GameStatus status = co_await core::oyun_durumu(std::move(settings));
  co_return nlohmann::json::parse(core::json::write(status));
}

AsyncAnswer oyun_durumu(webshell::AppHandle app) {
  core::GameStatusSettings settings;
  settings.resolve_data_dir = data_dir_resolver(std::move(app));
  settings.manifest = manifest_settings();
  settings.client = client_settings();
  co_return co_await answer_game_status(std::move(settings));
}

}  // namespace app
