// The signature of a shell installer. A minisign signature proves only that the publisher
// signed these bytes; its trusted comment, which the global signature covers, says what they
// are. The publisher signs every installer with the comment
//   "quillmarrow-kurulum urun={product} hedef={target} surum={version}"
// and the facility accepts an installer only when that comment is exactly the one of the
// offer at hand. An old installer, genuinely signed, offered under a higher version is
// thereby refused instead of installed as a downgrade.
//
// Installer signatures must be prehashed (minisign's default "ED"): the signature covers the
// file's BLAKE2b-512 hash, which is computed as the file arrives, so no installer is ever held
// whole in memory.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/result.h"

namespace core {

std::string installer_trusted_comment(std::string_view product, std::string_view target,
                                      std::string_view version);

// What can be judged before the installer is fetched: the key and the signature parse, the
// signature is prehashed and made with this key, and its trusted comment is the signer's and
// reads exactly `expected_comment`. Errors: "anahtar bozuk", "imza bozuk", "imza on ozetli
// degil", "imza tutmadi", "imza baska bir kurulum icin: {comment}".
base::Result<void> check_installer_signature(std::string_view public_key,
                                             std::string_view signature,
                                             std::string_view expected_comment);

// All of the above, and the signature holds over `digest`, the installer's BLAKE2b-512.
base::Result<void> verify_installer_signature(std::string_view public_key,
                                              std::string_view signature,
                                              std::string_view expected_comment,
                                              const std::array<unsigned char, 64>& digest);

}  // namespace core
