/*
 * Connects each command slot to the function that carries it out and shares one finished table
 * with the whole program. The table is built on first use and is constant from then on, so readers
 * need no lock.
 */
#include "app/startup/command_table.h"

#include "app/desktop/credential_vault.h"
#include "app/desktop/discord_commands.h"
#include "app/desktop/dosya_kaydet.h"
#include "app/desktop/ekran_goruntusu.h"
#include "app/desktop/gpu_preference.h"
#include "app/desktop/gpu_settings.h"
#include "app/desktop/invite_link.h"
#include "app/game/kabuk_guncelle.h"
#include "app/game/oyun_durumu.h"
#include "app/game/oyun_indir.h"
#include "app/game/oyun_onar.h"

namespace app {

namespace {

// A slot left out here would stay an empty std::function, which the dispatcher treats as a command
// that is not registered.
CommandTable make_command_table() {
  CommandTable table;
  table.kasa_oku = [](std::string anahtar) { return kasa_oku(std::move(anahtar)); };
  table.kasa_yaz = [](std::string anahtar, std::string deger) {
    return kasa_yaz(std::move(anahtar), std::move(deger));
  };
  table.kasa_sil = [](std::string anahtar) { return kasa_sil(std::move(anahtar)); };
  table.davet_al = davet_al;
  table.gpu_tercihi = gpu_tercihi;
  table.gpu_tercihi_ayarla = [](bool acik) { gpu_tercihi_ayarla(acik); };
  table.discord_durum = [](nlohmann::json durum) { return discord_durum(std::move(durum)); };
  table.discord_temizle = [] { return discord_temizle(); };
  table.ekran_goruntusu = ekran_goruntusu;
  table.dosya_kaydet = dosya_kaydet;
  table.oyun_durumu = oyun_durumu;
  table.oyun_indir = oyun_indir;
  table.oyun_onar = oyun_onar;
  table.kabuk_denetle = kabuk_denetle;
  table.kabuk_guncelle = kabuk_guncelle;
  return table;
}

}  // namespace

const CommandTable& command_table() {
  // Initialisation of a local static happens once, even with concurrent first calls. Command tasks
  // keep a reference to the table across suspensions, which its static lifetime allows.
  static const CommandTable table = make_command_table();
  return table;
}

}  // namespace app
