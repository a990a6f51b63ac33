/*
 * Maps the last extension in an asset key to a MIME type by a linear search of a fixed table. The
 * key is only parsed as text and no file content is examined, so a wrong extension gives a wrong
 * type. The returned views point at string literals and stay valid for the whole run.
 */
#include "webshell/scheme/content_type.h"

#include <array>
#include <string>
#include <utility>

#include "base/ascii.h"

namespace webshell {

namespace {

// Extensions must be written in lower case without the dot, because the lookup lowers the key's
// extension and compares exactly.
constexpr std::array<std::pair<std::string_view, std::string_view>, 31> kTypes{{
    {"html", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"json", "application/json"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"webp", "image/webp"},
    {"gif", "image/gif"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"wasm", "application/wasm"},
    {"mp3", "audio/mpeg"},
    {"ogg", "audio/ogg"},
    {"wav", "audio/wav"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"txt", "text/plain"},
    {"htm", "text/html"},
    // The rest of what the media back end plays.
    {"opus", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"m4a", "audio/mp4"},
    {"m4v", "video/mp4"},
    {"aac", "audio/aac"},
    {"flac", "audio/flac"},
    {"weba", "audio/webm"},
}};

}  // namespace

std::string_view content_type_for_key(std::string_view key) {
  // Cutting at the last slash first keeps a dot in a folder name from counting: "/v1.2/readme" has
  // no extension.
  const auto slash = key.rfind('/');
  const auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return "application/octet-stream";
  const std::string ext = base::ascii_lower(name.substr(dot + 1));
  for (const auto& [known, type] : kTypes) {
    if (ext == known) return type;
  }
  return "application/octet-stream";
}

}  // namespace webshell
