// Surum: the version manifest both servers publish at "/guncelleme/surum.json", describing the
// game package on offer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/record/json_record.h"

namespace core {

struct Surum {
  std::string surum;        // version name on offer; names its folder once installed
  std::string sha256;       // hash of the whole package file, hex in either letter case
  std::uint64_t boyut = 0;  // package size in bytes
  std::string adres;        // "http..." is a whole address; anything else is a path on the server
  std::optional<nlohmann::json> kabuk;      // per-platform shell information, passed on unchanged
  std::optional<std::uint64_t> hiz_siniri;  // download limit in bytes per second; 0 = none
  std::optional<nlohmann::json> notlar;     // release notes, passed on unchanged
  std::optional<std::string> imza;          // base64 minisign signature of the package text
  // The file list: usable only when all four are present and verified.
  std::optional<std::string> liste;         // server path of the list
  std::optional<std::string> liste_sha256;  // hash of the list's bytes, hex
  std::optional<std::string> dosya_kok;     // server path of the per-file store's root
  std::optional<std::string> imza_liste;    // base64 minisign signature of the list text
};

// Reads a whole response body as a Surum. Text fields are kept exactly as sent (escapes
// resolved); the error is the JSON reader's message.
base::Result<Surum> read_surum(std::string_view body);

}  // namespace core

template <>
struct core::json::RecordLayout<core::Surum> {
  static constexpr std::string_view name = "Surum";
  static constexpr auto fields = std::tuple{
      required("surum", &Surum::surum),         required("sha256", &Surum::sha256),
      required("boyut", &Surum::boyut),         required("adres", &Surum::adres),
      optional("kabuk", &Surum::kabuk),         optional("hiz_siniri", &Surum::hiz_siniri),
      optional("notlar", &Surum::notlar),       optional("imza", &Surum::imza),
      optional("liste", &Surum::liste),         optional("liste_sha256", &Surum::liste_sha256),
      optional("dosya_kok", &Surum::dosya_kok), optional("imza_liste", &Surum::imza_liste),
  };
};
