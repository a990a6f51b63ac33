// A plugin: a named group of framework commands ("plugin:<name>|<command>"),
// an optional page script, and a hook while the application is built.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "webshell/app.h"
#include "webshell/bridge/request.h"

namespace webshell {

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;  // "window", "app", "event", "opener", ...
  // Injected into the app's pages after the core bridge, in registration order.
  // It should attach to window.__KABUK__ only when that exists.
  virtual std::string page_script() const { return {}; }
  // While the application is built, before any window exists (a single-instance
  // check may end the process here). An error stops the run with that text.
  virtual base::Result<void> on_build(AppHandle) { return {}; }
  // On the main thread of the running copy, when a later launch handed over its command line
  // (program path first) and working folder; every plugin in registration order, before the
  // app's own second-launch callback.
  virtual void on_second_launch(AppHandle, const std::vector<std::string>& /*arguments*/,
                                const std::string& /*working_folder*/) {}
  // Called on the main thread for "plugin:<name>|<command>". Returns false when
  // the command is unknown (the caller is then told "Command ... not found");
  // true means the request was answered or handed to work that will answer it.
  virtual bool handle(Request& request, std::string_view command) = 0;
};

}  // namespace webshell
