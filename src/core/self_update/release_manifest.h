// The release manifest "latest.json": which shell version is out and where its installer for
// each target lies. Its format is documented in packaging/README.md:
//   {"version": "1.0.21", "notes": "...", "pub_date": "2026-12-01T00:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "/kabuk/quillmarrow-1.0.21-linux-x86_64.run",
//                                   "signature": "<base64 minisign file>", "size": 31457280}}}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace core {

// The release-manifest key of this platform's installer.
inline constexpr std::string_view self_update_target = "linux-x86_64";

// A newer release offered for this platform.
struct UpdateOffer {
  std::string version;
  std::string url;         // as the manifest gives it: an https address or a path
  std::string signature;   // base64 of a minisign signature file over the installer
  std::uint64_t size = 0;  // the installer's exact length in bytes
};

// Reads a release manifest body; an offer when its version is newer than `current_version`
// and it names an installer for `target` of 1 to `max_installer_bytes` bytes, none when it
// is not newer. Errors begin "gecersiz guncelleme bildirimi".
base::Result<std::optional<UpdateOffer>> read_release_manifest(std::string_view body,
                                                               std::string_view current_version,
                                                               std::string_view target,
                                                               std::uint64_t max_installer_bytes);

// The installer's address: `url` itself when it is an https address, or a path beginning "/"
// on the origin of `endpoint` (the address the manifest came from), so that a manifest serves
// from either server unchanged. Anything else is refused.
base::Result<std::string> installer_address(std::string_view endpoint, std::string_view url);

}  // namespace core
