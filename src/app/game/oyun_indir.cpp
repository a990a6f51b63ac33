/*
 * Runs the game install as a coroutine: the command body gathers the data folder, server and
 * client settings, then answer_install adds the event sink, awaits the core and turns its result
 * into the page's answer.
 */
#include "app/game/oyun_indir.h"

#include <memory>
#include <string>
#include <utility>

#include "app/game/package_settings.h"
#include "app/game/page_event_sink.h"

namespace app {

AsyncAnswer answer_install(webshell::AppHandle app, core::InstallSettings settings) {
  settings.app = std::make_shared<PageEventSink>(std::move(app));
  // The settings go into the core's frame in a statement of their own (see base/runtime.h).
  asio::awaitable<base::Result<std::string>> install = core::oyun_indir(std::move(settings));
  base::Result<std::string> installed = co_await std::move(install);
  if (!installed) co_return std::move(installed).take_error();
  co_return nlohmann::ordered_json(std::move(installed).value());
}

AsyncAnswer oyun_indir(webshell::AppHandle app) {
  core::InstallSettings settings;
  // The resolver gets a copy of `app`, because the handle itself is moved into answer_install
  // below.
  settings.resolve_data_dir = data_dir_resolver(app);
  settings.manifest = manifest_settings();
  settings.client = client_settings();
  AsyncAnswer answer = answer_install(std::move(app), std::move(settings));
  co_return co_await std::move(answer);
}

}  // namespace app
