// Internal: the app's own origin, a custom URI scheme served by the asset provider.
#pragma once

#include <memory>

typedef struct _WebKitWebContext WebKitWebContext;

namespace webshell {

struct AppState;

// Registers the scheme of state->config on `context`: secure and CORS-enabled
// (same-origin fetch works), but not "local". Every request is answered from the
// asset provider with the key fall-backs; none found gives a 404.
void register_asset_scheme(const std::shared_ptr<AppState>& state, WebKitWebContext* context);

}  // namespace webshell
