/*
 * Judges a minisign signature at two depths over one shared helper: the first needs only the
 * texts, the second also the installer's hash. parse_and_check decodes key and signature, checks
 * the trusted comment and hands both back parsed, so the digest step need not decode again. The
 * comment it compares with is built by installer_trusted_comment, whose exact spelling is
 * therefore part of what has to be signed.
 */
#include "core/self_update/installer_signature.h"

#include <optional>
#include <utility>

#include "core/manifest/minisign.h"

namespace core {

namespace {

struct Parsed {
  minisign::PublicKey key;
  minisign::Signature signature;
};

base::Result<Parsed> parse_and_check(std::string_view public_key, std::string_view signature,
                                     std::string_view expected_comment) {
  // A text that cannot be decoded and one that cannot be parsed give the same error. The key is
  // judged first, so with both broken the key is named.
  const auto key_text = minisign::decode_file_field(public_key);
  auto key = key_text ? minisign::parse_public_key(*key_text) : std::nullopt;
  if (!key) return base::err("anahtar bozuk");
  const auto signature_text = minisign::decode_file_field(signature);
  auto parsed = signature_text ? minisign::parse_signature(*signature_text) : std::nullopt;
  if (!parsed) return base::err("imza bozuk");
  if (!parsed->prehashed) return base::err("imza on ozetli degil");
  if (!minisign::verify_trusted_comment(*key, *parsed)) return base::err("imza tutmadi");
  // Only now is the comment known to be the signer's own text, worth showing.
  if (parsed->trusted_comment != expected_comment) {
    return base::err("imza baska bir kurulum icin: " + parsed->trusted_comment);
  }
  // The signature is moved out last, after the comment check has read from it.
  return Parsed{*key, std::move(*parsed)};
}

}  // namespace

std::string installer_trusted_comment(std::string_view product, std::string_view target,
                                      std::string_view version) {
  // Product "p", target "linux-x86_64" and version "1.2.0" give "quillmarrow-kurulum urun=p
  // hedef=linux-x86_64 surum=1.2.0"; a single differing space makes the comparison fail.
  std::string comment = "quillmarrow-kurulum urun=";
  comment += product;
  comment += " hedef=";
  comment += target;
  comment += " surum=";
  comment += version;
  return comment;
}

base::Result<void> check_installer_signature(std::string_view public_key,
                                             std::string_view signature,
                                             std::string_view expected_comment) {
  auto parsed = parse_and_check(public_key, signature, expected_comment);
  if (!parsed) return std::move(parsed).take_error();
  return {};
}

base::Result<void> verify_installer_signature(std::string_view public_key,
                                              std::string_view signature,
                                              std::string_view expected_comment,
                                              const std::array<unsigned char, 64>& digest) {
  auto parsed = parse_and_check(public_key, signature, expected_comment);
  if (!parsed) return std::move(parsed).take_error();
  // This failure has the same text as a failed trusted comment, so the error alone does not tell
  // which of the two did not hold.
  if (!minisign::verify_prehashed(parsed->key, parsed->signature, digest)) {
    return base::err("imza tutmadi");
  }
  return {};
}

}  // namespace core
