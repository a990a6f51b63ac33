// The signature checks of the version manifest. The publisher's public key comes in as a
// parameter: the base64 text of a minisign public-key file (the app passes its build setting;
// an empty key makes every check fail). Nothing is cached: each call decodes and verifies anew.
#pragma once

#include <string_view>

#include "base/result.h"
#include "core/manifest/surum.h"

namespace core {

// Verifies `signature` (base64 of a minisign signature file, white space around it ignored)
// over the bytes of `text`. Errors: "anahtar bozuk" (the key cannot be decoded or parsed),
// "imza bozuk" (the signature cannot), "imza tutmadi" (it does not verify).
base::Result<void> verify_with_builtin_key(std::string_view text, std::string_view signature,
                                           std::string_view builtin_public_key);

// The package signature `imza` over package_signed_text. Errors: "paket imzasiz" when `imza`
// is absent, "paket imzasi dogrulanamadi" for every other failure.
base::Result<void> check_package_signature(const Surum& surum, std::string_view builtin_public_key);

}  // namespace core
