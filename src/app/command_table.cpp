/*
 * Gathers the command functions into one table, which is built on the first call and handed out as
 * the same constant object afterwards.
 */
#include "app/command_table.h"

#include "app/gpu_settings.h"
#include "app/invite_link.h"
#include "app/oyun_durumu.h"

namespace app {

namespace {

CommandTable make_command_table() {
  CommandTable table;
  table.davet_al = davet_al;
  table.gpu_tercihi = gpu_tercihi;
  table.oyun_durumu = oyun_durumu;
  return table;
}

}  // namespace

const CommandTable& command_table() {
  static const CommandTable table = make_command_table();
  return table;
}

}  // namespace app
