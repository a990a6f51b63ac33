// "plugin:resources|close": drops a page's reference to a native object (image, menu, item,
// tray icon). What is still shown elsewhere (an item inside a menu, a tray icon) stays shown.
#include "webshell/plugins/args.h"
#include "webshell/plugins/core_plugins.h"
#include "webshell/plugins/resources/resource_table.h"

namespace webshell {

namespace {

void close(Request& request) {
  auto rid = take_rid(request);
  if (!rid) return request.responder.reject(rid.error());
  if (!resources_of(request).remove(*rid)) return request.responder.reject(invalid_rid_text(*rid));
  request.responder.resolve(nullptr);
}

constexpr Command kCommands[] = {{"close", close}};

class ResourcesPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "resources"; }
  bool handle(Request& request, std::string_view command) override {
    return run_command(kCommands, request, command);
  }
};

}  // namespace

std::unique_ptr<Plugin> make_resources_plugin() { return std::make_unique<ResourcesPlugin>(); }

}  // namespace webshell
