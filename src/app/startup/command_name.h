// The fifteen command names of the pages, and their matching.
#pragma once

#include <optional>
#include <string_view>

namespace app {

enum class Command {
  kasa_oku,            // async: read a credential (the store may answer late or never)
  kasa_yaz,            // async: store a credential
  kasa_sil,            // async: delete a credential
  davet_al,            // sync: take the pending invite link
  gpu_tercihi,         // sync: the stored GPU preference
  gpu_tercihi_ayarla,  // sync: change the GPU preference
  discord_durum,       // async: set the Discord presence
  discord_temizle,     // async: clear the Discord presence
  ekran_goruntusu,     // async: screenshot of the calling window
  dosya_kaydet,        // async: save a picture or video sent as raw bytes
  oyun_durumu,         // async: game status
  oyun_indir,          // async: install or update the game
  oyun_onar,           // async: delete the installed game
  kabuk_denetle,       // async: look for a newer shell
  kabuk_guncelle,      // async: install the newer shell
};

// The command whose name equals `name` byte for byte (case-sensitive); none otherwise.
// Selects the candidates by length first, so most other names are refused at once.
std::optional<Command> match_command(std::string_view name);

std::string_view command_name(Command command);

// Synchronous commands run inside the dispatcher and answer before it returns.
bool is_sync(Command command);

}  // namespace app
