// The minisign formats (public-key file, signature file) and their verification with
// libsodium's Ed25519. Both signature algorithms of the format are accepted: "Ed" signs the
// data itself, "ED" signs its BLAKE2b-512 hash. The global signature binds the trusted comment.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace core::minisign {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the data's BLAKE2b-512 hash
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: ", as signed
  std::array<unsigned char, 64> global_signature{};
};

// Standard base64 (A-Z a-z 0-9 + /, "=" filling the last group) decoded strictly: no other
// character, no white space inside, no missing padding, no stray bits. None on any fault.
std::optional<std::string> decode_base64(std::string_view text);

// A field holding the base64 of a whole minisign file (a key or a signature, as manifests and
// build settings carry them): trimmed, decoded, and UTF-8. None on any fault.
std::optional<std::string> decode_file_field(std::string_view field);

// Parses the text of a public-key file: an untrusted-comment line, then the key line.
std::optional<PublicKey> parse_public_key(std::string_view file_text);

// Parses the text of a signature file: untrusted comment, signature, trusted comment, global
// signature, each on its own line.
std::optional<Signature> parse_signature(std::string_view file_text);

// True when the key ids match, the signature holds over `data` and the global signature holds
// over the signature and the trusted comment.
bool verify(const PublicKey& key, const Signature& signature, std::string_view data);

// True when the key ids match and the global signature holds: the trusted comment is the
// signer's. Needs no data, so a signature can be judged before its file is fetched.
bool verify_trusted_comment(const PublicKey& key, const Signature& signature);

// The BLAKE2b-512 hash that a prehashed ("ED") signature covers, fed piece by piece, so that
// a large file is checked as it arrives instead of being held in memory.
class PrehashState {
 public:
  PrehashState();
  void update(std::string_view bytes);
  std::array<unsigned char, 64> finish();

 private:
  alignas(64) unsigned char state_[384];  // crypto_generichash_state, opaque here
};

// True when `signature` is prehashed, the key ids match, and it holds over `digest` (a
// PrehashState's result over the data). The trusted comment is not checked here.
bool verify_prehashed(const PublicKey& key, const Signature& signature,
                      const std::array<unsigned char, 64>& digest);

}  // namespace core::minisign
