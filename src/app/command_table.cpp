#include "app/command_table.h"

#include "app/gpu_settings.h"

namespace app {

namespace {

CommandTable make_command_table() {
  CommandTable table;
  table.gpu_tercihi = gpu_tercihi;
  return table;
}

}  // namespace

const CommandTable& command_table() {
  static const CommandTable table = make_command_table();
  return table;
}

}  // namespace app
