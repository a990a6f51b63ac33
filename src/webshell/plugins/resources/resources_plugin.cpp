// "plugin:resources|close": drops a page's reference to a native object (image, menu, item,
// tray icon). What is still shown elsewhere (an item inside a menu, a tray icon) stays shown.
#include "webshell/plugins/args.h"
#include "webshell/plugins/core_plugins.h"
#include "webshell/plugins/resources/resource_table.h"
#include "webshell/plugins/table_plugin.h"

namespace webshell {

namespace {

base::Result<void> close(const Request& request, ResourceId rid) {
  if (!resources_of(request).remove(rid.value)) return base::err(invalid_rid_text(rid.value));
  return {};
}

constexpr PluginCommand<> kCommands[] = {command<close>("close", "rid")};

}  // namespace

std::unique_ptr<Plugin> make_resources_plugin() {
  return make_table_plugin("resources", kCommands);
}

}  // namespace webshell
