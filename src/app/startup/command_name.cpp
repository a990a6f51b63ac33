/*
 * Translates between command names and enum values, and tells which commands are synchronous.
 * Matching narrows by length and then compares against the text from command_name, so the spelling
 * lives in one switch only. A new command needs its text there and an entry under that text's
 * length; without the second it would never match.
 */
#include "app/startup/command_name.h"

#include <array>
#include <cstddef>

namespace app {

namespace {

// The commands of one name length: at most four (the 8-byte names).
struct Candidates {
  // Unused slots hold the enum's zero value, which is kasa_oku, a real command; loops must
  // therefore stop at `count`.
  std::array<Command, 4> list{};
  std::size_t count = 0;
};

Candidates candidates_of_length(std::size_t length) {
  switch (length) {
    // The number is the byte length of the listed names: "kasa_oku" has 8, "gpu_tercihi_ayarla"
    // has 18.
    case 8:
      return {{Command::kasa_oku, Command::kasa_yaz, Command::kasa_sil, Command::davet_al}, 4};
    case 9:
      return {{Command::oyun_onar}, 1};
    case 10:
      return {{Command::oyun_indir}, 1};
    case 11:
      return {{Command::oyun_durumu, Command::gpu_tercihi}, 2};
    case 12:
      return {{Command::dosya_kaydet}, 1};
    case 13:
      return {{Command::kabuk_denetle, Command::discord_durum}, 2};
    case 14:
      return {{Command::kabuk_guncelle}, 1};
    case 15:
      return {{Command::discord_temizle, Command::ekran_goruntusu}, 2};
    case 18:
      return {{Command::gpu_tercihi_ayarla}, 1};
    default:
      return {};
  }
}

}  // namespace

std::optional<Command> match_command(std::string_view name) {
  // For "oyun_durumX" the length 11 yields oyun_durumu and gpu_tercihi; both comparisons fail and
  // the result is none. A length without candidates skips the loop altogether.
  const auto candidates = candidates_of_length(name.size());
  for (std::size_t i = 0; i < candidates.count; ++i) {
    if (command_name(candidates.list[i]) == name) return candidates.list[i];
  }
  return std::nullopt;
}

std::string_view command_name(Command command) {
  switch (command) {
    case Command::kasa_oku:
      return "kasa_oku";
    case Command::kasa_yaz:
      return "kasa_yaz";
    case Command::kasa_sil:
      return "kasa_sil";
    case Command::davet_al:
      return "davet_al";
    case Command::gpu_tercihi:
      return "gpu_tercihi";
    case Command::gpu_tercihi_ayarla:
      return "gpu_tercihi_ayarla";
    case Command::discord_durum:
      return "discord_durum";
    case Command::discord_temizle:
      return "discord_temizle";
    case Command::ekran_goruntusu:
      return "ekran_goruntusu";
    case Command::dosya_kaydet:
      return "dosya_kaydet";
    case Command::oyun_durumu:
      return "oyun_durumu";
    case Command::oyun_indir:
      return "oyun_indir";
    case Command::oyun_onar:
      return "oyun_onar";
    case Command::kabuk_denetle:
      return "kabuk_denetle";
    case Command::kabuk_guncelle:
      return "kabuk_guncelle";
  }
  return {};
}

// Commands not listed here count as asynchronous, so a new synchronous command must be added.
bool is_sync(Command command) {
  switch (command) {
    case Command::davet_al:
    case Command::gpu_tercihi:
    case Command::gpu_tercihi_ayarla:
      return true;
    default:
      return false;
  }
}

}  // namespace app
