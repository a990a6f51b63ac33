/*
 * Serves the embedded files from sorted constant tables. A lookup finds its entry by binary search
 * and decompresses it anew each time; nothing is cached or changed.
 */
#include "app/manifest/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "base/c_handle.h"

namespace app {

namespace {

using Decoder = base::CHandle<BrotliDecoderState, BrotliDecoderDestroyInstance>;

// Exact-match binary search over a table sorted by `key_of`.
template <class T, class KeyOf>
const T* find_exact(std::span<const T> table, std::string_view key, KeyOf key_of) {
  // Needs the table in byte order, as string_view compares. The search stops at the first key not
  // below the wanted one: "/b" among "/a" and "/c" stops at "/c", so equality is tested
  // afterwards.
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [&](const T& entry, std::string_view k) { return key_of(entry) < k; });
  if (it == table.end() || key_of(*it) != key) return nullptr;
  return &*it;
}

}  // namespace

// Yields the whole output or nothing; partial output is dropped on any failure.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored) {
  Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(stored.size());
  std::size_t available_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  constexpr std::size_t chunk = 64 * 1024;
  while (true) {
    const std::size_t used = out.size();
    // Room is added in 64 KiB steps and the unused rest cut off after each call. For 100000 bytes,
    // two full chunks make 131072 and the last 31072 are trimmed.
    out.resize(used + chunk);
    std::size_t available_out = chunk;
    // Taken afresh in each round because resize may have moved the buffer.
    std::uint8_t* next_out = out.data() + used;
    const auto state = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                     &available_out, &next_out, nullptr);
    out.resize(used + chunk - available_out);
    switch (state) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream make it no single complete stream.
        if (available_in != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated: all input was given
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

void EmbeddedAssets::setup(webshell::AppHandle) {}

// An unknown key and a stream that does not decompress give the same empty result.
std::optional<std::vector<std::uint8_t>> EmbeddedAssets::lookup(std::string_view key) const {
  const auto* entry = find_exact(table_.assets, key, [](const EmbeddedAsset& a) { return a.key; });
  if (entry == nullptr) return std::nullopt;
  return brotli_decompress(entry->stored);
}

// Entries carry the stored bytes, still compressed, in table order.
std::vector<webshell::AssetEntry> EmbeddedAssets::list() const {
  std::vector<webshell::AssetEntry> entries;
  entries.reserve(table_.assets.size());
  for (const auto& asset : table_.assets) {
    entries.push_back(webshell::AssetEntry{std::string(asset.key), asset.stored});
  }
  return entries;
}

// The hashes for all pages come first, then those of this page. An unknown key gets just the
// former.
std::vector<std::string> EmbeddedAssets::page_hashes(std::string_view key) const {
  std::vector<std::string> hashes(table_.global_hashes.begin(), table_.global_hashes.end());
  const auto* page =
      find_exact(table_.page_hashes, key, [](const EmbeddedPageHashes& p) { return p.page_key; });
  if (page != nullptr) hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
  return hashes;
}

}  // namespace app
