// The commands "discord_durum" and "discord_temizle". Each call hands its presence job to the
// runtime's pool for blocking work and answers when the job ends.
#pragma once

#include <nlohmann/json.hpp>

#include "app/startup/command_table.h"
#include "app/desktop/presence_service.h"

namespace app {

// Reads `durum` as a DiscordDurum (a reader error rejects the call with the framework's
// argument error for the key `durum`, and nothing reaches Discord), then answers whether the
// activity was written to Discord.
AsyncAnswer discord_durum(PresenceService& service, nlohmann::json durum);
// Clears the activity when connected; answers null.
AsyncAnswer discord_temizle(PresenceService& service);

// The bodies in the command table, on the process's presence.
AsyncAnswer discord_durum(nlohmann::json durum);
AsyncAnswer discord_temizle();

}  // namespace app
