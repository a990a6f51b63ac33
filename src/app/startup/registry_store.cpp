/*
 * Keeps named text values in per-user JSON files, one file per key. A RegistryKey holds only its
 * file's path and no cached content, so every get, set or remove reads the file again, and a
 * change writes the whole object back. Reading and changing report a bad file differently:
 * get_text folds it into none, while set_text and remove pass the error on.
 */
#include "app/startup/registry_store.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/manifest/app_manifest.h"
#include "webshell/user_dirs.h"

namespace app {

namespace fs = std::filesystem;

namespace {

// A key name such as "Software\Microsoft\DirectX\UserGpuPreferences" becomes one file name:
// every byte outside [A-Za-z0-9._-] is written as %XX, so no key can name a path outside the
// store's folder (a leading '.' is escaped too, which rules out "." and "..").
std::string key_file_name(std::string_view key_name) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < key_name.size(); ++i) {
    // Unsigned, so that bytes above 0x7F give a table index from 0 to 15 when shifted below, not a
    // negative one.
    const auto c = static_cast<unsigned char>(key_name[i]);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || (c == '.' && i > 0);
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first: '\' is 0x5C, so "Software\Microsoft" becomes "Software%5CMicrosoft.json".
      // A '%' in the name is itself escaped as "%25", which keeps different key names from sharing
      // a file.
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out + ".json";
}

base::Result<nlohmann::json> read_key(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return base::err("cannot open " + file.string());
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The last argument turns exceptions off: malformed or empty text comes back as a discarded
  // value, which the next line turns into an error.
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return base::err("not a key: " + file.string());
  return value;
}

base::Result<void> write_key(const fs::path& file, const nlohmann::json& value) {
  // Staying in the key's own folder keeps the rename within one file system; the process id keeps
  // two processes from writing the same temporary file.
  const fs::path temporary = file.string() + ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    // With the default handler, dump would throw on text that is not valid UTF-8; here the bad
    // bytes become replacement characters.
    out << value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out.flush();
    if (!out) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return base::err("cannot write " + temporary.string());
    }
  }
  std::error_code ec;
  // The stream was closed at the end of the block above, so the complete file takes the old one's
  // place in one step.
  fs::rename(temporary, file, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return base::err(ec.message());
  }
  return {};
}

}  // namespace

std::optional<fs::path> registry_dir() {
  auto config = webshell::user_config_dir();
  if (!config) return std::nullopt;
  return *config / app_identifier / "registry";
}

std::optional<RegistryKey> RegistryKey::open_existing(std::string_view key_name) {
  const auto dir = registry_dir();
  if (!dir) return std::nullopt;
  auto file = *dir / key_file_name(key_name);
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return RegistryKey(std::move(file));
}

base::Result<RegistryKey> RegistryKey::create(std::string_view key_name) {
  const auto dir = registry_dir();
  if (!dir) return base::err("no home folder");
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return base::err(ec.message());
  auto file = *dir / key_file_name(key_name);
  if (fs::exists(file, ec)) {
    // An existing file is only parsed as a check, so its values stay as they are.
    if (auto existing = read_key(file); !existing) return std::move(existing).take_error();
  } else if (auto made = write_key(file, nlohmann::json::object()); !made) {
    return std::move(made).take_error();
  }
  return RegistryKey(std::move(file));
}

std::optional<std::string> RegistryKey::get_text(std::string_view value_name) const {
  auto key = read_key(file_);
  if (!key) return std::nullopt;
  const auto found = key.value().find(std::string(value_name));
  // A number or other non-text value counts as missing, since get<std::string> would throw on it.
  if (found == key.value().end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

base::Result<void> RegistryKey::set_text(std::string_view value_name, std::string_view text) {
  auto key = read_key(file_);
  // Stopping here leaves an unreadable file as it is, instead of replacing it with an object
  // holding just this value.
  if (!key) return std::move(key).take_error();
  key.value()[std::string(value_name)] = std::string(text);
  return write_key(file_, key.value());
}

base::Result<void> RegistryKey::remove(std::string_view value_name) {
  auto key = read_key(file_);
  if (!key) return std::move(key).take_error();
  // Erasing by name returns how many values went, 0 or 1; on 0 the file is not rewritten.
  if (key.value().erase(std::string(value_name)) == 0) return base::err("value not found");
  return write_key(file_, key.value());
}

}  // namespace app
