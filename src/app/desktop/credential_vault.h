// The credential vault: small texts of the player's accounts, one per key, kept in the
// desktop's Secret Service under the service "Quillmarrow". Keys live in the "hesap:" name
// space. The bodies of "kasa_oku", "kasa_yaz" and "kasa_sil".
//
// Item layout (read by earlier and later versions alike): attributes service = "Quillmarrow"
// and key = the key; label "<key>.Quillmarrow"; the value as its UTF-8 bytes. The value limit
// is counted in UTF-16 code units, so a value fits here exactly when it fits the Windows
// client's credential blob.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace app {

inline constexpr std::string_view vault_service = "Quillmarrow";
inline constexpr std::size_t vault_value_limit = 1280;  // UTF-16 code units

// What addresses one stored record.
struct VaultEntry {
  std::string key;    // the item's "key" attribute
  std::string label;  // "<key>.Quillmarrow"
};

// 6 to 80 bytes of UTF-8 beginning with "hesap:" and holding no zero byte; otherwise
// "gecersiz anahtar". Nothing is looked up here.
base::Result<VaultEntry> vault_entry(std::string_view key);

// The length of valid UTF-8 text in UTF-16 code units (a character outside the BMP counts 2).
std::size_t utf16_length(std::string_view utf8);

// Absence is no error: reading answers none, deleting succeeds.
base::Result<std::optional<std::string>> vault_read(std::string_view key);
base::Result<void> vault_write(std::string_view key, std::string_view value);
base::Result<void> vault_delete(std::string_view key);

// The command bodies (synchronous, main thread).
base::Result<std::optional<std::string>> kasa_oku(const std::string& anahtar);
base::Result<void> kasa_yaz(const std::string& anahtar, const std::string& deger);
base::Result<void> kasa_sil(const std::string& anahtar);

}  // namespace app
