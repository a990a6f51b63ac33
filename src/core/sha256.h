// SHA-256 over streamed bytes (OpenSSL EVP), written the way the program passes hashes around:
// 64 lower-case hexadecimal characters.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

struct evp_md_ctx_st;

namespace core {

// One running hash: update() any number of times, then finish() once. Not copyable.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  // Adds `bytes` to the hash. Ignored once finish() has run or after a failure.
  void update(std::string_view bytes);
  // The digest as 64 lower-case hex characters. Fails only when OpenSSL fails (no SHA-256
  // provider, out of memory); later calls fail too.
  base::Result<std::string> finish();

 private:
  struct CtxDeleter {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, CtxDeleter> ctx_;
  bool failed_ = false;
};

// The hash of `bytes` in one call.
base::Result<std::string> sha256_hex(std::string_view bytes);

// Lower-case hex of raw bytes ("\x0a\xff" gives "0aff").
std::string to_lower_hex(std::string_view bytes);

}  // namespace core
