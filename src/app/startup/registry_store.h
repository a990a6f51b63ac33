// A small per-user key and value store in place of the Windows registry: one JSON object per
// key in $XDG_CONFIG_HOME/com.quillmarrow.game/registry/ (default ~/.config), mapping value
// names to text values. Every change rewrites the key's file through a temporary name and a
// rename, so a reader never sees a half-written key.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace app {

class RegistryKey {
 public:
  // The key when its file exists; none otherwise (nothing is created).
  static std::optional<RegistryKey> open_existing(std::string_view key_name);
  // The key, its file created empty when missing. Fails when the folder or file cannot be made
  // or the existing file is not a JSON object.
  static base::Result<RegistryKey> create(std::string_view key_name);

  // The value as text; none when it is missing or is not a text value.
  std::optional<std::string> get_text(std::string_view value_name) const;
  base::Result<void> set_text(std::string_view value_name, std::string_view text);
  // Removing a value that is missing is an error, as with the registry's own delete.
  base::Result<void> remove(std::string_view value_name);

  const std::filesystem::path& file() const { return file_; }

 private:
  explicit RegistryKey(std::filesystem::path file) : file_(std::move(file)) {}
  std::filesystem::path file_;
};

// The store's folder from the environment; none when neither XDG_CONFIG_HOME nor HOME is set.
std::optional<std::filesystem::path> registry_dir();

}  // namespace app
