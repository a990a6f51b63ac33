// From a request address of the app's origin to an asset, through the provider.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "webshell/scheme/asset_provider.h"

namespace webshell {

// The asset key of a request path: query and fragment stripped, percent escapes
// decoded, a trailing "/" dropped; the bare root (and an empty path) is
// "/index.html". None when the path cannot name an asset (an escaped NUL, or a
// path that does not begin with "/").
std::optional<std::string> asset_key_from_path(std::string_view path);

// The path part of "scheme://host/path?query#fragment" (empty when there is none).
std::string_view path_of_uri(std::string_view uri);

struct ResolvedAsset {
  std::string key;  // the key that answered (decides the content type)
  std::variant<std::vector<std::uint8_t>, AssetFile> body;
};

// Asks the provider for k, k + ".html", k + "/index.html", then "/index.html" (each as a
// file first, then as bytes); the first answer wins. None: not found.
std::optional<ResolvedAsset> resolve_asset(const AssetProvider& provider, std::string_view key);

}  // namespace webshell
