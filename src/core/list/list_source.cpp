/*
 * Turns a manifest's optional list fields into a ListSource, or into nothing at the first check
 * that fails. The shape checks run first and the signature check last, so a malformed field costs
 * no signature work.
 */
#include "core/list/list_source.h"

#include <algorithm>

#include "base/ascii.h"
#include "core/manifest/signature_check.h"
#include "core/manifest/signed_texts.h"

namespace core {
namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

std::optional<ListSource> verified_list_source(const Surum& surum,
                                               std::string_view builtin_public_key) {
  if (!surum.liste || !surum.liste_sha256) return std::nullopt;
  // Hex of either case is accepted, but the fetch compares digests character by character, so
  // "AB..." is carried on as "ab...".
  const std::string hash = base::ascii_lower(*surum.liste_sha256);
  const std::string& liste = *surum.liste;
  // The fetch appends this path directly to the server base, which needs the leading "/" as the
  // boundary.
  if (!surum.dosya_kok || liste.empty() || liste.front() != '/') return std::nullopt;
  if (contains(liste, "..") || contains(liste, "://")) return std::nullopt;
  const std::string& kok = *surum.dosya_kok;
  if (kok.empty() || kok.front() != '/' || contains(kok, "..") || contains(kok, "://")) {
    return std::nullopt;
  }
  if (hash.size() != 64 || kok.back() != '/') return std::nullopt;
  if (!std::all_of(hash.begin(), hash.end(),
                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return std::nullopt;
  }
  if (!surum.imza_liste ||
      !verify_with_builtin_key(list_signed_text(surum), *surum.imza_liste, builtin_public_key)) {
    return std::nullopt;
  }
  return ListSource{liste, hash, kok};
}

}  // namespace core
