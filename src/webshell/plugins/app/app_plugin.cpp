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

void register_listener(Request& request) {
  auto event = take_string(request, "event");
  if (!event) return request.responder.reject(event.error());
  auto label = take_window(request);
  if (!label) return request.responder.reject(label.error());
  auto& state = *request.app.state();
  const auto id = state.next_listener_id++;
  state.page_listeners[*label][listener_event(*event)].insert(id);
  request.responder.resolve(id);
}

void remove_listener(Request& request) {
  auto event = take_string(request, "event");
  if (!event) return request.responder.reject(event.error());
  auto id = take_int(request, "id");
  if (!id) return request.responder.reject(id.error());
  auto label = take_window(request);
  if (!label) return request.responder.reject(label.error());
  auto& listeners = request.app.state()->page_listeners;
  if (auto window = listeners.find(*label); window != listeners.end()) {
    if (auto ids = window->second.find(listener_event(*event)); ids != window->second.end()) {
      ids->second.erase(static_cast<std::uint64_t>(*id));
    }
  }
  request.responder.resolve(nullptr);
}

constexpr Command kCommands[] = {
    {"version", [](Request& r) { r.responder.resolve(r.app.config().version); }},
    {"name", [](Request& r) { r.responder.resolve(r.app.config().product_name); }},
    {"identifier", [](Request& r) { r.responder.resolve(r.app.config().identifier); }},
    {"webshell_version", [](Request& r) { r.responder.resolve(kWebshellVersion); }},
    {"bundle_type", [](Request& r) { r.responder.resolve(bundle_type()); }},
    {"supports_multiple_windows", [](Request& r) { r.responder.resolve(true); }},
    {"register_listener", register_listener},
    {"remove_listener", remove_listener},
};

class AppPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "app"; }
  std::string page_script() const override { return page_part(embedded::app_js); }
  bool handle(Request& request, std::string_view command) override {
    return run_command(kCommands, request, command);
  }
};

}  // namespace

std::unique_ptr<Plugin> make_app_plugin() { return std::make_unique<AppPlugin>(); }

}  // namespace webshell
