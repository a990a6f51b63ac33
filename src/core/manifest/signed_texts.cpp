/*
 * Rebuilds from manifest fields the exact bytes a signature is checked against, so field order,
 * line feeds and letter case must match what the signer used. The differing first lines keep a
 * signature of one text from holding for the other.
 */
#include "core/manifest/signed_texts.h"

#include "base/ascii.h"

namespace core {
namespace {

// kabuk.android.{member} when kabuk and android are objects and the member is a string.
std::string android_text(const Surum& surum, const char* member) {
  if (!surum.kabuk || !surum.kabuk->is_object()) return {};
  const auto android = surum.kabuk->find("android");
  if (android == surum.kabuk->end() || !android->is_object()) return {};
  const auto value = android->find(member);
  if (value == android->end() || !value->is_string()) return {};
  return value->get<std::string>();
}

}  // namespace

std::string package_signed_text(const Surum& surum) {
  std::string text = "quillmarrow-paket\n";
  text += surum.surum + "\n";
  // Lower-cased so that "AB12" and "ab12" give the same signed bytes.
  text += base::ascii_lower(surum.sha256) + "\n";
  text += std::to_string(surum.boyut) + "\n";
  text += android_text(surum, "en_dusuk") + "\n";
  // Without an address the text ends in the previous line's feed.
  text += android_text(surum, "adres");
  return text;
}

std::string list_signed_text(const Surum& surum) {
  std::string text = "quillmarrow-liste\n";
  text += surum.surum + "\n";
  text += base::ascii_lower(surum.liste_sha256.value_or("")) + "\n";
  text += surum.liste.value_or("") + "\n";
  text += surum.dosya_kok.value_or("");
  return text;
}

}  // namespace core
