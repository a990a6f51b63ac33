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

// Parses the text of a public-key file: an untrusted-comment line, then the key line.
std::optional<PublicKey> parse_public_key(std::string_view file_text);

// Parses the text of a signature file: untrusted comment, signature, trusted comment, global
// signature, each on its own line.
std::optional<Signature> parse_signature(std::string_view file_text);

// True when the key ids match, the signature holds over `data` and the global signature holds
// over the signature and the trusted comment.
bool verify(const PublicKey& key, const Signature& signature, std::string_view data);

}  // namespace core::minisign
