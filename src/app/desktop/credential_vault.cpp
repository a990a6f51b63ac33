#include "app/desktop/credential_vault.h"

#include "app/desktop/secret_store.h"

namespace app {

namespace {

constexpr std::string_view key_prefix = "hesap:";
constexpr std::size_t key_max_bytes = 80;

}  // namespace

base::Result<VaultEntry> vault_entry(std::string_view key) {
  // Bytes, not characters: the limits bind the encoded key. A zero byte would end the
  // attribute early and make "hesap:\0x" address the record of "hesap:".
  if (key.size() < key_prefix.size() || key.size() > key_max_bytes ||
      key.substr(0, key_prefix.size()) != key_prefix || key.find('\0') != std::string_view::npos)
    return base::err("gecersiz anahtar");
  return VaultEntry{std::string(key), std::string(key) + "." + std::string(vault_service)};
}

std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    units += byte >= 0xF0 ? 2 : 1;        // four-byte sequences need a surrogate pair
  }
  return units;
}

base::Result<std::optional<std::string>> vault_read(std::string_view key) {
  auto entry = vault_entry(key);
  if (!entry) return std::move(entry).take_error();
  return secret_lookup(vault_service, entry->key);
}

base::Result<void> vault_write(std::string_view key, std::string_view value) {
  auto entry = vault_entry(key);
  if (!entry) return std::move(entry).take_error();
  if (utf16_length(value) > vault_value_limit)
    return base::err("Attribute 'password encoded as UTF-16' is longer than platform limit of " +
                     std::to_string(vault_value_limit * 2) + " chars");
  return secret_store(vault_service, entry->key, entry->label, value);
}

base::Result<void> vault_delete(std::string_view key) {
  auto entry = vault_entry(key);
  if (!entry) return std::move(entry).take_error();
  return secret_clear(vault_service, entry->key);
}

base::Result<std::optional<std::string>> kasa_oku(const std::string& anahtar) {
  return vault_read(anahtar);
}

base::Result<void> kasa_yaz(const std::string& anahtar, const std::string& deger) {
  return vault_write(anahtar, deger);
}

base::Result<void> kasa_sil(const std::string& anahtar) { return vault_delete(anahtar); }

}  // namespace app
