// Builds the application and runs its event loop on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "webshell/app.h"
#include "webshell/config.h"
#include "webshell/plugin.h"
#include "webshell/bridge/request.h"

namespace webshell {

// Where a "plugin:" call comes from, for the access check.
struct CallOrigin {
  std::string window_label;
  bool local = true;  // the page is served from the app's own origin (always so today)
};
// Decides whether a "plugin:" command may run; an error rejects the call with its text.
using AccessCheck =
    std::function<base::Result<void>(std::string_view command_key, const CallOrigin&)>;
// The one rejection text of a refused call:
// "<key> not allowed. Command not found", e.g. "plugin:window|close not allowed. Command not found".
std::string command_not_allowed_text(std::string_view command_key);

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  // Plugins keep their registration order (hooks and page scripts run in it).
  // The framework's own plugins (plugins/core_plugins.h) come first.
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  // The app's commands: every name not starting "plugin:". False = not handled.
  Builder& invoke_handler(std::function<bool(Request&)> handler);
  // Once, on the main thread when the loop is ready, after the windows exist
  // and the asset provider's setup. An error ends the run with that error.
  Builder& setup(std::function<base::Result<void>(AppHandle)> hook);
  // Governs every "plugin:" call; the default allows all.
  Builder& access_check(AccessCheck check);
  // Tests and embedders: when the loop ends, run() returns instead of ending
  // the process (default: the process exits with the loop's exit code).
  Builder& keep_process(bool keep = true);

  // Builds the app, runs the GTK loop on the calling (main) thread. By default
  // the process exits 0 when the last window closes and run() never returns
  // unless building failed.
  base::Result<void> run(AppConfig config);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace webshell
