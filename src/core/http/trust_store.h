// The root certificates the HTTPS clients trust, parsed once and shared by every connection:
// parsing the system bundle costs tens of milliseconds and about a megabyte per copy.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <openssl/x509_vfy.h>

#include "base/result.h"

namespace core {

using TrustStore = std::shared_ptr<X509_STORE>;

// The store of the system's root certificates in `system_file` plus the PEM certificates of
// `extra_pem`. The last store made is kept and handed out again while the file (by size and
// modification time) and the extra PEM stay the same. Fails with the file's I/O error text
// ("<path>: <message> (os error N)") or with a text naming what did not parse.
base::Result<TrustStore> trust_store(const std::filesystem::path& system_file,
                                     const std::string& extra_pem);

}  // namespace core
