// Internal: sends one page call to the plugin or app handler that owns its name.
#pragma once

#include "webshell/app_state.h"
#include "webshell/bridge/request.h"

namespace webshell {

// "plugin:<plugin>|<command>" goes through the access check to that plugin;
// every other name to the app's handler. A call nobody handles is rejected with
// "Command NAME not found"; an exception from a handler rejects with its text.
// Main thread.
void route_request(AppState& state, Request request);

}  // namespace webshell
