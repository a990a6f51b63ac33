#include "app/command_table.h"

namespace app {

namespace {

CommandTable make_command_table() {
  CommandTable table;
  return table;
}

}  // namespace

const CommandTable& command_table() {
  static const CommandTable table = make_command_table();
  return table;
}

}  // namespace app
