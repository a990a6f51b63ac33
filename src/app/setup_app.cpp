#include "app/setup_app.h"

namespace app {

// In this order: the crash watchdog on the web view of "oyun", the detached tidy-up thread,
// the link scheme registration, the links the process was started with, then the listener of
// later links. Each step joins here together with the facility it needs.
base::Result<void> setup_app(webshell::AppHandle) { return {}; }

}  // namespace app
