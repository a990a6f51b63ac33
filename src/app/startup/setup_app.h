// The program's one-time step inside the running application, on the main thread, after the
// window "oyun" exists and the asset provider's setup ran, before any page command arrives.
#pragma once

#include "base/result.h"
#include "webshell/app.h"

namespace app {

// Always succeeds, so the framework never stops the program because of it.
base::Result<void> setup_app(webshell::AppHandle app);

}  // namespace app
