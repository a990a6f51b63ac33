// Internal: the page script that points the app's media elements at the media server.
#pragma once

#include <string>
#include <string_view>

#include "webshell/config.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace webshell {

// media.js with its boot values: the app's scheme and the server's base address.
std::string media_script(const AppConfig& config, std::string_view base_url);

// Adds media_script to `content`, for every frame of the app's origin, at document start (before
// any script of the page). Main thread.
void add_media_script(WebKitUserContentManager* content, const AppConfig& config,
                      std::string_view base_url);

}  // namespace webshell
