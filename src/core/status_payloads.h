// The records that carry the package state to the launcher page: GameStatus (the answer of
// "oyun_durumu") and ProgressPayload (the payload of "oyun-ilerleme"). Both are only written,
// with json::write: compact, members in the order below, none as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "core/record/json_record.h"

namespace core {

struct GameStatus {
  bool hazir = false;                      // installed and its name equals the manifest's `surum`
  bool kurulu = false;                     // a valid active version is installed
  std::optional<std::string> yerel_surum;  // the active version's name
  std::optional<std::string> uzak_surum;   // the manifest's `surum`; none without a manifest
  std::uint64_t boyut = 0;  // bytes the next install should download; 0 without a manifest
  std::optional<nlohmann::json> kabuk;   // the manifest's `kabuk`, unchanged
  std::optional<nlohmann::json> notlar;  // the manifest's `notlar`, unchanged
  std::uint64_t yarim = 0;               // bytes of an interrupted download of this package on disk
  std::optional<std::string> hata;       // why no manifest was read: the servers' failures
};

// Phases of "oyun-ilerleme".
inline constexpr std::string_view phase_downloading = "indiriliyor";
inline constexpr std::string_view phase_unpacking = "aciliyor";
inline constexpr std::string_view phase_done = "bitti";

struct ProgressPayload {
  std::string asama;         // the phase
  std::uint64_t inen = 0;    // units done: bytes, or archive entries while unpacking
  std::uint64_t toplam = 0;  // units in all; 0 when the size is not known
  std::uint8_t yuzde = 0;    // percent, 0 to 100
};

// Separator between the per-server failures in GameStatus::hata.
inline constexpr std::string_view failure_separator = " | ";

}  // namespace core

template <>
struct core::json::RecordLayout<core::GameStatus> {
  static constexpr std::string_view name = "GameStatus";
  static constexpr auto fields = std::tuple{
      required("hazir", &GameStatus::hazir),
      required("kurulu", &GameStatus::kurulu),
      optional("yerel_surum", &GameStatus::yerel_surum),
      optional("uzak_surum", &GameStatus::uzak_surum),
      required("boyut", &GameStatus::boyut),
      optional("kabuk", &GameStatus::kabuk),
      optional("notlar", &GameStatus::notlar),
      required("yarim", &GameStatus::yarim),
      optional("hata", &GameStatus::hata),
  };
};

template <>
struct core::json::RecordLayout<core::ProgressPayload> {
  static constexpr std::string_view name = "ProgressPayload";
  static constexpr auto fields = std::tuple{
      required("asama", &ProgressPayload::asama),
      required("inen", &ProgressPayload::inen),
      required("toplam", &ProgressPayload::toplam),
      required("yuzde", &ProgressPayload::yuzde),
  };
};
