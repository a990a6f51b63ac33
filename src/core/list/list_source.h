// Whether a manifest offers a usable file list: the list's path, hash and file-store root pass
// their shape checks and the list signature holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/manifest/surum.h"

namespace core {

struct ListSource {
  std::string liste;         // server path of the file list, begins with "/"
  std::string liste_sha256;  // 64 characters of 0-9 and a-f
  std::string dosya_kok;     // server path of the file store, begins and ends with "/"
};

// The manifest's verified list source, or none at the first failed check (the full package is
// then used). The signature's own failure text is dropped.
std::optional<ListSource> verified_list_source(const Surum& surum,
                                               std::string_view builtin_public_key);

}  // namespace core
