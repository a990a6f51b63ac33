// DiscordDurum: what the game page sends with "discord_durum" to say which rich presence the
// shell should show. It never leaves the process: it is read, turned into one presence update
// and dropped.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/record/json_record.h"

namespace app {

// Current and maximum member count, in that order. JSON: [1, 4].
using PartySize = std::array<std::int32_t, 2>;
// Label and link, in that order. JSON: an array of exactly two strings, never an object.
using PresenceButton = std::tuple<std::string, std::string>;

// Texts are taken as sent: empty texts, no trimming, no length limit, no check of the
// application id's form. Only the buttons are filtered, when the activity is composed.
struct DiscordDurum {
  std::string uygulama;                     // the Discord application id to connect for
  std::optional<std::string> ayrinti;       // "details"
  std::optional<std::string> durum;         // "state"
  std::optional<std::string> buyuk_gorsel;  // "large_image"
  std::optional<std::string> buyuk_metin;   // "large_text"
  std::optional<std::string> kucuk_gorsel;  // "small_image"
  std::optional<std::string> kucuk_metin;   // "small_text"
  std::optional<std::int64_t> baslangic;    // "timestamps" "start"
  std::optional<PartySize> grup;            // "party" "size"
  std::vector<PresenceButton> dugmeler;     // "buttons"; missing gives none, null is refused
};

// Reads the value of the `durum` argument: the object form, or the array form of nine or ten
// field values in declaration order; anything else is refused ("expected struct DiscordDurum").
// The value is already parsed, so of a key repeated in the page's text only the last counts,
// and the error texts carry no position.
base::Result<DiscordDurum> read_discord_durum(const nlohmann::json& durum);

}  // namespace app

template <>
struct core::json::RecordLayout<app::DiscordDurum> {
  static constexpr std::string_view name = "DiscordDurum";
  // The array form may leave out the buttons, and only them.
  static constexpr std::size_t array_min = 9;
  static constexpr auto fields = std::tuple{
      core::json::required("uygulama", &app::DiscordDurum::uygulama),
      core::json::optional("ayrinti", &app::DiscordDurum::ayrinti),
      core::json::optional("durum", &app::DiscordDurum::durum),
      core::json::optional("buyuk_gorsel", &app::DiscordDurum::buyuk_gorsel),
      core::json::optional("buyuk_metin", &app::DiscordDurum::buyuk_metin),
      core::json::optional("kucuk_gorsel", &app::DiscordDurum::kucuk_gorsel),
      core::json::optional("kucuk_metin", &app::DiscordDurum::kucuk_metin),
      core::json::optional("baslangic", &app::DiscordDurum::baslangic),
      core::json::optional("grup", &app::DiscordDurum::grup),
      core::json::defaulted("dugmeler", &app::DiscordDurum::dugmeler),
  };
};
