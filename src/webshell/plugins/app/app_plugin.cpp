// "plugin:app|...": the application's identity and facilities for the pages.
//   version, name, identifier: from the configuration; webshell_version: this framework's version
//   bundle_type: "appimage" when running from an AppImage, "deb" when the executable lies in the
//     system's /usr tree (where Debian packages install), otherwise null (a per-user install or a
//     build tree)
//   supports_multiple_windows: true
//   register_listener {event} -> id, remove_listener {event, id}: a page listener of an
//     application event ("app://<event>" to the emitter); this desktop emits none of the mobile
//     platforms' application events, so such a listener is only ever called by the program itself.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "webshell/app_state.h"
#include "webshell/plugins/args.h"
#include "webshell/plugins/core_plugins.h"
#include "webshell/plugins/table_plugin.h"

namespace webshell {

namespace embedded {
extern const std::string_view app_js;
}

namespace {

nlohmann::json bundle_type() {
  const char* appimage = std::getenv("APPIMAGE");
  std::error_code error;
  if (appimage && appimage[0] == '/' && std::filesystem::is_regular_file(appimage, error)) {
    return "appimage";
  }
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error && program.string().starts_with("/usr/")) return "deb";
  return nullptr;
}

std::string listener_event(const std::string& event) { return "app://" + event; }

std::uint64_t register_listener(const Request& request, const std::string& event,
                                const std::string& window) {
  auto& state = *request.app.state();
  const auto id = state.next_listener_id++;
  state.page_listeners[window][listener_event(event)].insert(id);
  return id;
}

base::Result<void> remove_listener(const Request& request, const std::string& event,
                                   std::int64_t id, const std::string& window) {
  auto& listeners = request.app.state()->page_listeners;
  if (auto found = listeners.find(window); found != listeners.end()) {
    if (auto ids = found->second.find(listener_event(event)); ids != found->second.end()) {
      ids->second.erase(static_cast<std::uint64_t>(id));
    }
  }
  return {};
}

std::string version(const Request& request) { return request.app.config().version; }
std::string name(const Request& request) { return request.app.config().product_name; }
std::string identifier(const Request& request) { return request.app.config().identifier; }
std::string_view webshell_version() { return kWebshellVersion; }
bool supports_multiple_windows() { return true; }

constexpr PluginCommand<> kCommands[] = {
    command<version>("version"),
    command<name>("name"),
    command<identifier>("identifier"),
    command<webshell_version>("webshell_version"),
    command<bundle_type>("bundle_type"),
    command<supports_multiple_windows>("supports_multiple_windows"),
    command<register_listener>("register_listener", "event", caller_window),
    command<remove_listener>("remove_listener", "event", "id", caller_window),
};

}  // namespace

std::unique_ptr<Plugin> make_app_plugin() {
  return make_table_plugin("app", kCommands, page_part("app", embedded::app_js));
}

}  // namespace webshell
