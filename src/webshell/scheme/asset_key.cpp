/*
 * Maps a request URI to content in three steps: cut out the path, decode it into a key, then try
 * that key and its fallbacks on the provider. Query and fragment are cut before decoding, so an
 * escaped "%3F" remains part of the name.
 */
#include "webshell/scheme/asset_key.h"

namespace webshell {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string_view path_of_uri(std::string_view uri) {
  const auto scheme_end = uri.find("://");
  if (scheme_end != std::string_view::npos) {
    uri.remove_prefix(scheme_end + 3);
    const auto path_start = uri.find_first_of("/?#");
    if (path_start == std::string_view::npos) return {};
    uri.remove_prefix(path_start);
  }
  return uri.substr(0, uri.find_first_of("?#"));
}

std::optional<std::string> asset_key_from_path(std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty()) return std::string("/index.html");
  if (path.front() != '/') return std::nullopt;
  std::string key;
  key.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // An incomplete or non-hex escape such as "%4" or "%zz" is kept literally.
    if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 &&
        hex_value(path[i + 2]) >= 0) {
      const char c = static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
      // An escaped NUL would cut the key short in every C API below.
      if (c == '\0') return std::nullopt;
      key += c;
      // Skipping the digits means decoding happens once: "%2541" gives "%41", not "A".
      i += 2;
    } else {
      key += path[i];
    }
  }
  if (key == "/") return std::string("/index.html");
  // Drops a single slash: "/docs/" becomes "/docs", but "/docs//" becomes "/docs/".
  if (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

std::optional<ResolvedAsset> resolve_asset(const AssetProvider& provider, std::string_view key) {
  const std::string base(key);
  // An unknown "/about" therefore ends at the start page; the result is none only if "/index.html"
  // has no answer either.
  for (std::string candidate :
       {base, base + ".html", base + "/index.html", std::string("/index.html")}) {
    if (auto file = provider.open_file(candidate))
      return ResolvedAsset{std::move(candidate), std::move(*file)};
    if (auto bytes = provider.lookup(candidate))
      return ResolvedAsset{std::move(candidate), std::move(*bytes)};
  }
  return std::nullopt;
}

}  // namespace webshell
