// "plugin:app|...": the application's identity for the pages.
#include "webshell/app_state.h"

namespace webshell {

namespace {

class AppPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "app"; }

  // Each known command is answered at once with a configuration value, so true means the request
  // is finished. For any other command nothing is resolved, and false leaves the reply to the
  // caller.
  bool handle(Request& request, std::string_view command) override {
    const AppConfig& config = request.app.config();
    if (command == "version") {
      request.responder.resolve(config.version);
    } else if (command == "name") {
      request.responder.resolve(config.product_name);
    } else if (command == "identifier") {
      request.responder.resolve(config.identifier);
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_app_plugin() { return std::make_unique<AppPlugin>(); }

}  // namespace webshell
