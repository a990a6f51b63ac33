// Internal: the app's media server, started with the app from its configuration.
#pragma once

namespace webshell {

struct AppState;

// Starts state.media_server when the config serves media, serving the asset provider's media
// files to the pages of the app's origin. A server that cannot start is said on standard error;
// the app then runs without it (its pages' media of its own origin does not play). Main thread,
// before the windows are made.
void start_app_media(AppState& state);

}  // namespace webshell
