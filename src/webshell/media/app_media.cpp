#include "webshell/media/app_media.h"

#include "webshell/app_state.h"
#include "webshell/page_log/program_log.h"

namespace webshell {

void start_app_media(AppState& state) {
  if (!state.config.serve_media) return;
  MediaServerOptions options;
  // The provider outlives the server: the app resets the server when its loop ends, and the
  // server waits for its connections as it stops.
  const AssetProvider* provider = state.config.assets.get();
  options.open = [provider](std::string_view key) { return provider->open_media_file(key); };
  options.page_origin = state.config.scheme + "://localhost";
  auto server = MediaServer::start(std::move(options));
  if (!server) {
    write_program_log("media", server.error() + "; audio and video of the app's pages do not play");
    return;
  }
  state.media_server = std::move(*server);
}

}  // namespace webshell
