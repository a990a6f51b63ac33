// The asset provider: the only source of the application's own pages and files.
// The framework serves every request of the app's origin through it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/app.h"

namespace webshell {

// One asset of a provider's listing; the bytes stay owned by the provider.
struct AssetEntry {
  std::string key;
  std::span<const std::uint8_t> bytes;
};

// Keys begin with "/", use "/" as separator and have no trailing "/"
// ("/index.html", "/img/logo.svg"). The framework picks the content type; a
// provider gives bytes only.
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  // Called once on the main thread when the loop is ready: after the configured
  // windows exist, before the application's setup hook.
  virtual void setup(AppHandle app) = 0;
  // Called on the main thread for every request; none means "no such asset".
  virtual std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const = 0;
  virtual std::vector<AssetEntry> list() const = 0;
  // Content-security hashes of an HTML page ("sha256-..." texts); may be empty.
  // The framework adds no content-security policy of its own (the config has
  // none to extend), so it does not call this while serving pages today.
  virtual std::vector<std::string> page_hashes(std::string_view key) const = 0;
};

}  // namespace webshell
