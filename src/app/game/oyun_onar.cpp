/*
 * Runs the deletion of the game, and of what a broken-off repair left, through base::run_blocking.
 * The command awaits the result and answers with it, while the leftover cleanup is spawned and its
 * caller returns at once.
 */
#include "app/game/oyun_onar.h"

#include <utility>

#include "app/game/package_settings.h"
#include "base/runtime.h"
#include "core/install/repair_game.h"

namespace app {

AsyncAnswer answer_repair(core::DataDirResolver resolve_data_dir, core::GameRootCache* cache) {
  // Named, not a lambda temporary inside the co_await (see base/runtime.h).
  auto repair = [resolve = std::move(resolve_data_dir), cache] {
    // `cache` is captured as a bare pointer, so a caller that passes one must keep it alive until
    // the job ends.
    return cache != nullptr ? core::repair_game(*cache, resolve) : core::repair_game(resolve);
  };
  base::Result<void> repaired = co_await base::run_blocking(std::move(repair));
  if (!repaired) co_return std::move(repaired).take_error();
  co_return nlohmann::ordered_json(nullptr);
}

AsyncAnswer oyun_onar(webshell::AppHandle app) {
  core::DataDirResolver resolver = data_dir_resolver(std::move(app));
  AsyncAnswer answer = answer_repair(std::move(resolver), nullptr);
  co_return co_await std::move(answer);
}

namespace {

asio::awaitable<void> remove_leftovers(std::filesystem::path data_dir) {
  // The job owns its path, since the caller may have returned before it runs.
  auto job = [data_dir = std::move(data_dir)] { core::remove_repair_leftovers(data_dir); };
  co_await base::run_blocking(std::move(job));
}

}  // namespace

void remove_repair_leftovers_later(std::filesystem::path data_dir) {
  base::spawn(remove_leftovers(std::move(data_dir)));
}

}  // namespace app
