#include "app/startup/setup_app.h"

#include <utility>

#include "app/game/oyun_onar.h"
#include "app/manifest/app_manifest.h"
#include "app/startup/cokme.h"
#include "app/startup/link_setup.h"
#include "app/startup/tidy_install.h"

namespace app {

// In this order: the crash watchdog on the web view of "oyun", the detached tidy-up thread,
// the removal of what a repair cut short left (on the pool for blocking work), the link
// scheme registration, the links the process was started with, then the listener of
// later links. Each step joins here together with the facility it needs.
base::Result<void> setup_app(webshell::AppHandle app) {
  // Without the window there is nothing to watch; a failed request is dropped as well.
  if (auto window = app.window(main_window_label)) {
    (void)window->with_webview(CrashWatchdogInstaller{app});
  }
  start_tidy_install_thread();
  if (auto data_dir = app.app_data_dir()) remove_repair_leftovers_later(std::move(*data_dir));
  setup_links(app);
  return {};
}

}  // namespace app
