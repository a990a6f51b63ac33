// The minisign parsers against arbitrary bytes, and the verification over data and trusted
// comments taken from the input.
//  - Strict base64: whatever decodes is the one canonical encoding of what it decodes to.
//  - A public key or signature file that parses reads back the same from its canonical text.
//  - A signature made here with a real key verifies over exactly its data and trusted comment,
//    and not once either changes.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "core/manifest/minisign.h"

namespace {

namespace minisign = core::minisign;

std::string to_base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

template <std::size_t N>
std::string_view as_text(const std::array<unsigned char, N>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), N};
}

std::string key_file(const minisign::PublicKey& key) {
  std::string raw = "Ed";
  raw += as_text(key.key_id);
  raw += as_text(key.key);
  return "untrusted comment: minisign public key\n" + to_base64(raw) + "\n";
}

std::string signature_file(const minisign::Signature& signature) {
  std::string raw = signature.prehashed ? "ED" : "Ed";
  raw += as_text(signature.key_id);
  raw += as_text(signature.signature);
  return "untrusted comment: signature\n" + to_base64(raw) +
         "\ntrusted comment: " + signature.trusted_comment + "\n" +
         to_base64(as_text(signature.global_signature)) + "\n";
}

bool same(const minisign::Signature& a, const minisign::Signature& b) {
  return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
         a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

struct Signer {
  Signer() {
    FUZZ_CHECK(sodium_init() >= 0);
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    seed.fill(7);
    FUZZ_CHECK(crypto_sign_seed_keypair(key.key.data(), secret.data(), seed.data()) == 0);
    key.key_id = {1, 2, 3, 4, 5, 6, 7, 8};
  }

  minisign::Signature sign(std::string_view data, std::string_view trusted_comment,
                           bool prehashed) const {
    minisign::Signature out;
    out.prehashed = prehashed;
    out.key_id = key.key_id;
    out.trusted_comment = std::string(trusted_comment);
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    const auto* message = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t message_size = data.size();
    if (prehashed) {
      crypto_generichash(hash.data(), hash.size(), message, message_size, nullptr, 0);
      message = hash.data();
      message_size = hash.size();
    }
    crypto_sign_detached(out.signature.data(), nullptr, message, message_size, secret.data());
    std::string global(as_text(out.signature));
    global += trusted_comment;
    crypto_sign_detached(out.global_signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                         secret.data());
    return out;
  }

  minisign::PublicKey key;
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Signer signer;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  if (const auto decoded = minisign::decode_base64(bytes)) {
    FUZZ_CHECK(to_base64(*decoded) == bytes);
  }
  if (const auto key = minisign::parse_public_key(bytes)) {
    const auto again = minisign::parse_public_key(key_file(*key));
    FUZZ_CHECK(again && again->key_id == key->key_id && again->key == key->key);
  }
  if (const auto signature = minisign::parse_signature(bytes)) {
    const auto again = minisign::parse_signature(signature_file(*signature));
    FUZZ_CHECK(again && same(*again, *signature));
    // Whatever the file claims, it verifies only with the key that made it.
    (void)minisign::verify(signer.key, *signature, bytes);
  }

  // First byte: the algorithm; then the trusted comment up to the first line feed; the rest is
  // the signed data.
  if (bytes.empty()) return 0;
  const bool prehashed = (bytes.front() & 1) != 0;
  std::string_view rest = bytes.substr(1);
  const std::size_t line_end = rest.find('\n');
  const std::string_view comment = rest.substr(0, line_end);
  const std::string_view signed_data =
      line_end == std::string_view::npos ? std::string_view{} : rest.substr(line_end + 1);

  const auto made = signer.sign(signed_data, comment, prehashed);
  const auto parsed = minisign::parse_signature(signature_file(made));
  FUZZ_CHECK(parsed.has_value());
  // A carriage return that ends the comment belongs to the line break, as minisign reads it.
  const bool comment_kept = !comment.ends_with('\r');
  FUZZ_CHECK(same(*parsed, made) == comment_kept);
  FUZZ_CHECK(minisign::verify(signer.key, *parsed, signed_data) == comment_kept);

  FUZZ_CHECK(minisign::verify(signer.key, made, signed_data));
  FUZZ_CHECK(!minisign::verify(signer.key, made, std::string(signed_data) + '\0'));
  if (!signed_data.empty()) {
    FUZZ_CHECK(!minisign::verify(signer.key, made, signed_data.substr(1)));
  }
  auto other_comment = made;
  other_comment.trusted_comment += ' ';
  FUZZ_CHECK(!minisign::verify(signer.key, other_comment, signed_data));
  auto other_key = signer.key;
  other_key.key_id[0] ^= 1;
  FUZZ_CHECK(!minisign::verify(other_key, made, signed_data));
  auto flipped = made;
  flipped.prehashed = !prehashed;
  FUZZ_CHECK(!minisign::verify(signer.key, flipped, signed_data));
  return 0;
}
