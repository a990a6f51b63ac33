// The constant tables of an embedded asset set, made at build time by qm_embed_assets.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace app {

struct EmbeddedAsset {
  std::string_view key;                  // "/kabuk.html", "/kabuk-varlik/..."
  std::span<const std::uint8_t> stored;  // one complete brotli stream
};

// Content-security hashes of one HTML page.
struct EmbeddedPageHashes {
  std::string_view page_key;
  std::span<const std::string_view> hashes;
};

// Three table references into the program image; copying one copies the references only.
struct EmbeddedAssetTable {
  std::span<const EmbeddedAsset> assets;            // sorted by key, byte order
  std::span<const std::string_view> global_hashes;  // apply to every page
  std::span<const EmbeddedPageHashes> page_hashes;  // sorted by page key, byte order
};

}  // namespace app
