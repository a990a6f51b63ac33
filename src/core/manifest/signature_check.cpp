/*
 * Takes the key and the signature from base64 field to parsed form and verifies a text with them,
 * turning each failed stage into a worded error. The key comes first, so a bad key is reported
 * even when the signature is bad too. The package check rebuilds the signed text from the
 * manifest's own fields.
 */
#include "core/manifest/signature_check.h"

#include "core/manifest/minisign.h"
#include "core/manifest/signed_texts.h"

namespace core {

using minisign::decode_file_field;

base::Result<void> verify_with_builtin_key(std::string_view text, std::string_view signature,
                                           std::string_view builtin_public_key) {
  const auto key_text = decode_file_field(builtin_public_key);
  const auto key = key_text ? minisign::parse_public_key(*key_text) : std::nullopt;
  if (!key) return base::err("anahtar bozuk");
  const auto signature_text = decode_file_field(signature);
  const auto parsed = signature_text ? minisign::parse_signature(*signature_text) : std::nullopt;
  if (!parsed) return base::err("imza bozuk");
  if (!minisign::verify(*key, *parsed, text)) return base::err("imza tutmadi");
  return {};
}

base::Result<void> check_package_signature(const Surum& surum,
                                           std::string_view builtin_public_key) {
  // Must come before the dereference of `imza` below.
  if (!surum.imza) return base::err("paket imzasiz");
  if (!verify_with_builtin_key(package_signed_text(surum), *surum.imza, builtin_public_key)) {
    return base::err("paket imzasi dogrulanamadi");
  }
  return {};
}

}  // namespace core
