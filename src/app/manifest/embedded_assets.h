// The embedded asset set as an asset provider: exact-match lookup in a build-time table,
// decompressing the stored brotli stream on every lookup (nothing is cached).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/manifest/embedded_asset_table.h"
#include "webshell/app.h"
#include "webshell/scheme/asset_provider.h"

namespace app {

class EmbeddedAssets final : public webshell::AssetProvider {
 public:
  explicit EmbeddedAssets(EmbeddedAssetTable table) : table_(table) {}

  // Nothing to prepare: the tables are constants.
  void setup(webshell::AppHandle app) override;
  // The decompressed bytes of the entry whose key equals `key` byte for byte; none for any
  // other key and for a stream that does not decompress.
  std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const override;
  // Every entry in table order with its stored (still compressed) bytes.
  std::vector<webshell::AssetEntry> list() const override;
  // The global hashes, then the page's own.
  std::vector<std::string> page_hashes(std::string_view key) const override;

  const EmbeddedAssetTable& table() const { return table_; }

 private:
  EmbeddedAssetTable table_;
};

// Decompresses one complete brotli stream; none when it is broken or truncated.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored);

}  // namespace app
