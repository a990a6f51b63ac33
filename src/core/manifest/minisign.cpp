/*
 * Decodes minisign key and signature files and checks them with libsodium. A caller turns a base64
 * field into file text, parses that into a PublicKey or Signature, then verifies; parsing tests
 * only the shape, so a parsed value proves nothing until a verify function returns true. The
 * signature over the data and the global signature over the trusted comment are separate checks,
 * and only verify() makes both. For data arriving in pieces, PrehashState yields the digest that
 * verify_prehashed() takes, and the caller adds verify_trusted_comment() itself.
 */
#include "core/manifest/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"

namespace core::minisign {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// sodium_init must run once before any other libsodium call; it is safe to call repeatedly
// and from several threads.
bool sodium_ready() {
  // sodium_init gives 0 on success, 1 when already done and -1 on failure, hence >= 0. The static
  // keeps the first outcome, so a failure lasts for the whole process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Splits at line feeds; a final line feed does not start another line. A carriage return
// before a line feed belongs to the line break, as minisign itself reads its files: a file
// saved with CRLF line ends carries the same trusted comment as its LF original.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Only a carriage return with a line feed behind it goes: "a\r\nb\r" gives "a" and "b\r".
    // decode_line trims the leftover one from a base64 line.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A base64 line of a key or signature file, decoded to exactly `size` bytes.
template <std::size_t size>
std::optional<std::array<unsigned char, size>> decode_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  const auto bytes = decode_base64(line);
  // The exact size must be settled before the memcpy below, which copies `size` bytes
  // unconditionally.
  if (!bytes || bytes->size() != size) return std::nullopt;
  std::array<unsigned char, size> out{};
  std::memcpy(out.data(), bytes->data(), size);
  return out;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  // libsodium 1.0.18 (Debian 12) decodes every byte from 0x80 up as some base64 digit, so a
  // text could pass with bytes outside the alphabet; this check can go once it refuses them.
  const bool alphabet_only = std::all_of(text.begin(), text.end(), [](char c) {
    return base::ascii_is_alnum(c) || c == '+' || c == '/' || c == '=';
  });
  if (!alphabet_only) return std::nullopt;
  // Room for three bytes per group of four, plus three for an incomplete group: a 56-character key
  // line gets 45 bytes and needs 42.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Because `end` is passed, libsodium reports success even when it stops early, so the comparison
  // with the text's end is what refuses leftovers such as the last "=" of "QUJD=".
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::optional<std::string> decode_file_field(std::string_view field) {
  auto text = decode_base64(base::trim_white_space(field));
  if (!text || !base::valid_utf8(*text)) return std::nullopt;
  return text;
}

std::optional<PublicKey> parse_public_key(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() < 2 || !lines[0].starts_with(untrusted_prefix)) return std::nullopt;
  // The 42 bytes are two algorithm letters, the key id at 2 to 9 and the Ed25519 key at 10 to 41.
  const auto raw = decode_line<2 + 8 + 32>(lines[1]);
  if (!raw || (*raw)[0] != 'E' || (*raw)[1] != 'd') return std::nullopt;
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

std::optional<Signature> parse_signature(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  // The line count is tested first, since lines[2] and lines[3] are read below. Further lines are
  // ignored.
  if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) ||
      !lines[2].starts_with(trusted_prefix)) {
    return std::nullopt;
  }
  const auto raw = decode_line<2 + 8 + 64>(lines[1]);
  const auto global = decode_line<64>(lines[3]);
  if (!raw || !global || (*raw)[0] != 'E') return std::nullopt;
  Signature signature;
  if ((*raw)[1] == 'D') {
    signature.prehashed = true;
  } else if ((*raw)[1] != 'd') {
    return std::nullopt;
  }
  std::copy_n(raw->begin() + 2, 8, signature.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, signature.signature.begin());
  // Kept without its prefix, because the global signature covers only the text after it.
  signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  signature.global_signature = *global;
  return signature;
}

bool verify_trusted_comment(const PublicKey& key, const Signature& signature) {
  if (!sodium_ready() || key.key_id != signature.key_id) return false;
  // The signed message is the 64 raw signature bytes followed directly by the comment: a 20-byte
  // comment makes 84 bytes.
  std::string global_message(signature.signature.begin(), signature.signature.end());
  global_message += signature.trusted_comment;
  return crypto_sign_verify_detached(signature.global_signature.data(),
                                     reinterpret_cast<const unsigned char*>(global_message.data()),
                                     global_message.size(), key.key.data()) == 0;
}

static_assert(sizeof(crypto_generichash_state) <= 384, "PrehashState::state_ is too small");
static_assert(crypto_generichash_BYTES_MAX == 64, "minisign prehashes with BLAKE2b-512");

PrehashState::PrehashState() {
  sodium_ready();
  // No key and a 64-byte result; finish() must ask for the same length.
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_), nullptr, 0, 64);
}

void PrehashState::update(std::string_view bytes) {
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_),
                            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Ends the hash: afterwards the object takes no more data, so each file needs its own
// PrehashState.
std::array<unsigned char, 64> PrehashState::finish() {
  std::array<unsigned char, 64> digest{};
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_), digest.data(),
                           digest.size());
  return digest;
}

bool verify_prehashed(const PublicKey& key, const Signature& signature,
                      const std::array<unsigned char, 64>& digest) {
  // An "Ed" signature covers the data itself, so a digest can't stand in for it and is refused.
  if (!sodium_ready() || !signature.prehashed || key.key_id != signature.key_id) return false;
  return crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                     key.key.data()) == 0;
}

bool verify(const PublicKey& key, const Signature& signature, std::string_view data) {
  if (!sodium_ready() || key.key_id != signature.key_id) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  bool data_ok = false;
  if (signature.prehashed) {
    PrehashState hash;
    hash.update(data);
    data_ok = verify_prehashed(key, signature, hash.finish());
  } else {
    data_ok = crypto_sign_verify_detached(signature.signature.data(), bytes, data.size(),
                                          key.key.data()) == 0;
  }
  return data_ok && verify_trusted_comment(key, signature);
}

}  // namespace core::minisign
