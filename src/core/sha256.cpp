/*
 * Feeds bytes through an OpenSSL digest context and returns the result as hex. A step that OpenSSL
 * refuses sets failed_, which turns later updates into no-ops, so a caller checks for errors once,
 * at finish(). sha256_hex runs that sequence for one buffer.
 */
#include "core/sha256.h"

#include <openssl/evp.h>

namespace core {

void Sha256::CtxDeleter::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  failed_ = !ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1;
}

Sha256::~Sha256() = default;
// A move takes ctx_ but only copies failed_, so the null context is what marks a moved-from hash
// as unusable.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  if (failed_ || !ctx_ || bytes.empty()) return;
  failed_ = EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1;
}

base::Result<std::string> Sha256::finish() {
  if (failed_ || !ctx_) {
    failed_ = true;
    return base::err("SHA-256 hesaplanamadi");
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const bool ok = EVP_DigestFinal_ex(ctx_.get(), digest, &length) == 1 && length == 32;
  // A context is finished once; further updates and finishes are refused.
  ctx_.reset();
  if (!ok) {
    failed_ = true;
    return base::err("SHA-256 hesaplanamadi");
  }
  return to_lower_hex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

base::Result<std::string> sha256_hex(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish();
}

std::string to_lower_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // char may be signed, and 0xAF would then shift to a negative index; as an unsigned byte it
    // gives 10 and 15, "af".
    const auto byte = static_cast<unsigned char>(c);
    hex += digits[byte >> 4];
    hex += digits[byte & 0x0F];
  }
  return hex;
}

}  // namespace core
