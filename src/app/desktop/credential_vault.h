// The credential vault: small texts of the player's accounts, one per key, kept in the
// desktop's Secret Service under the service "Quillmarrow". Keys live in the "hesap:" name
// space. The bodies of "kasa_oku", "kasa_yaz" and "kasa_sil".
//
// Item layout (read by earlier and later versions alike): attributes service = "Quillmarrow"
// and key = the key; label "<key>.Quillmarrow"; the value as its UTF-8 bytes. The value limit
// is counted in UTF-16 code units, so a value fits here exactly when it fits the Windows
// client's credential blob.
//
// The Secret Service is another process that may answer late or never (a keyring waiting for
// its password, a service that hangs). So the commands never wait on the main thread: each
// call runs on the vault's own thread, one at a time in the order the calls came, and answers
// by its time limit at the latest, counted from the call.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/startup/command_table.h"
#include "base/result.h"

namespace app {

inline constexpr std::string_view vault_service = "Quillmarrow";
inline constexpr std::size_t vault_value_limit = 1280;  // UTF-16 code units
// Long enough for the player to type a keyring password into the desktop's prompt.
inline constexpr std::chrono::seconds vault_wait_limit{30};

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

// Values of at most vault_value_limit UTF-16 code units; otherwise the "Attribute ..." text.
base::Result<void> vault_value_check(std::string_view value);

// The store operations; they block until the store answers or `cancel` is cancelled. Absence
// is no error: reading answers none, deleting succeeds.
base::Result<std::optional<std::string>> vault_read(std::string_view key,
                                                    GCancellable* cancel = nullptr);
base::Result<void> vault_write(std::string_view key, std::string_view value,
                               GCancellable* cancel = nullptr);
base::Result<void> vault_delete(std::string_view key, GCancellable* cancel = nullptr);

// The answer of a call that the store did not answer within `limit`:
// "Couldn't access platform secure storage: the Secret Service did not answer within N s".
std::string vault_timeout_text(std::chrono::seconds limit);

// The command bodies. A refused key answers at once; otherwise the call is queued on the
// vault's thread and answers with its result, or with vault_timeout_text once `limit` has
// passed since the call (the call, still queued or running, is then cancelled).
AsyncAnswer kasa_oku(std::string anahtar, std::chrono::seconds limit = vault_wait_limit);
AsyncAnswer kasa_yaz(std::string anahtar, std::string deger,
                     std::chrono::seconds limit = vault_wait_limit);
AsyncAnswer kasa_sil(std::string anahtar, std::chrono::seconds limit = vault_wait_limit);

}  // namespace app
