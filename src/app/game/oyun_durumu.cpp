#include "app/game/oyun_durumu.h"

#include <utility>

#include "app/game/package_settings.h"
#include "core/record/json_record.h"

namespace app {

AsyncAnswer answer_game_status(core::GameStatusSettings settings) {
  // The settings go into the core's frame in a statement of their own (see base/runtime.h).
  asio::awaitable<core::GameStatus> status_task = core::oyun_durumu(std::move(settings));
  core::GameStatus status = co_await std::move(status_task);
  // Parsed in order: the page sees the members as GameStatus declares them.
  co_return nlohmann::ordered_json::parse(core::json::write(status));
}

AsyncAnswer oyun_durumu(webshell::AppHandle app) {
  core::GameStatusSettings settings;
  settings.resolve_data_dir = data_dir_resolver(std::move(app));
  settings.manifest = manifest_settings();
  settings.client = client_settings();
  AsyncAnswer answer = answer_game_status(std::move(settings));
  co_return co_await std::move(answer);
}

}  // namespace app
