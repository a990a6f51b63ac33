// A plugin that is nothing but a table of commands (plugin_command.h), an optional page script
// and, for tables with a context, the object their handlers share.
#pragma once

#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webshell/plugin.h"
#include "webshell/plugins/plugin_command.h"

namespace webshell {

template <class Context>
class TablePlugin final : public Plugin {
 public:
  TablePlugin(std::string_view name, std::shared_ptr<Context> context,
              std::vector<std::span<const PluginCommand<Context>>> tables, std::string script)
      : name_(name),
        context_(std::move(context)),
        tables_(std::move(tables)),
        script_(std::move(script)) {}

  std::string_view name() const override { return name_; }
  std::string page_script() const override { return script_; }
  bool handle(Request& request, std::string_view command) override {
    for (const auto& table : tables_) {
      if (run_command(table, request, command, *context_)) return true;
    }
    return false;
  }

 private:
  std::string_view name_;
  std::shared_ptr<Context> context_;
  std::vector<std::span<const PluginCommand<Context>>> tables_;
  std::string script_;
};

// The plugin `name` (a literal: it is not copied) of these commands. `script` is its page
// script, as page_part makes it, or empty.
inline std::unique_ptr<Plugin> make_table_plugin(std::string_view name,
                                                 std::span<const PluginCommand<>> commands,
                                                 std::string script = {}) {
  return std::make_unique<TablePlugin<NoContext>>(name, std::make_shared<NoContext>(),
                                                  std::vector{commands}, std::move(script));
}

// The same for tables whose handlers share `context`; a command is looked up in the tables in
// their order.
template <class Context>
std::unique_ptr<Plugin> make_table_plugin(
    std::string_view name, std::shared_ptr<Context> context,
    std::initializer_list<std::span<const PluginCommand<Context>>> tables,
    std::string script = {}) {
  return std::make_unique<TablePlugin<Context>>(
      name, std::move(context), std::vector<std::span<const PluginCommand<Context>>>(tables),
      std::move(script));
}

}  // namespace webshell
