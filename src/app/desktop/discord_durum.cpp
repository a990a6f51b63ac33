/*
 * Turns the "discord_durum" argument into a DiscordDurum through its RecordLayout.
 */
#include "app/desktop/discord_durum.h"

namespace app {

base::Result<DiscordDurum> read_discord_durum(const nlohmann::json& durum) {
  return core::json::read_parsed<DiscordDurum>(durum);
}

}  // namespace app
