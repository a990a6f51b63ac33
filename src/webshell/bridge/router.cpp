/*
 * Picks the handler for a call by its name and answers the calls that end without one. dispatch
 * returns true once a call is taken, which includes one the access check refused and rejected; on
 * false, route_request rejects it as not found.
 */
#include "webshell/bridge/router.h"

#include "base/log.h"

#include <exception>
#include <string_view>

namespace webshell {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

bool dispatch(AppState& state, Request& request) {
  const std::string_view name = request.name;
  if (!name.starts_with(kPluginPrefix)) {
    return state.invoke_handler && state.invoke_handler(request);
  }
  const auto rest = name.substr(kPluginPrefix.size());
  // For `plugin:a|b|c` the first bar splits, giving plugin `a` and command `b|c`.
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  const auto plugin_name = rest.substr(0, bar);
  const auto command = rest.substr(bar + 1);
  // One check governs every framework command, registered or not.
  if (state.access_check) {
    // The check gets the full name, prefix included, and an empty label when the caller has no
    // window.
    auto allowed = state.access_check(name, CallOrigin{request.window_label.value_or(""), true});
    if (!allowed) {
      request.responder.reject(allowed.error());
      return true;
    }
  }
  for (auto& plugin : state.plugins) {
    if (plugin->name() == plugin_name) return plugin->handle(request, command);
  }
  return false;
}

}  // namespace

void route_request(AppState& state, Request request) {
  // Keep what the rejection needs: a handler may move the request away.
  const std::string name = request.name;
  // This copy shares the request's answer slot, so a rejection after the handler has answered is
  // ignored.
  const Responder responder = request.responder;
  try {
    if (!dispatch(state, request)) responder.reject(command_not_found_text(name));
  } catch (const std::exception& e) {
    base::log::error("webshell::router", "command " + name + " threw: " + e.what());
    responder.reject(std::string(e.what()));
  } catch (...) {
    base::log::error("webshell::router", "command " + name + " threw");
    responder.reject("command " + name + " failed");
  }
}

}  // namespace webshell
