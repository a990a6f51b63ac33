/*
 * Checks that a key's ending alone decides its content type. Each key in the table goes through
 * content_type_for_key, and endings it does not know give "application/octet-stream".
 */
#include "webshell/scheme/content_type.h"

#include <gtest/gtest.h>

namespace webshell {
namespace {

TEST(ContentType, ByExtension) {
  // Only the text after the last dot of the last path segment counts: "/archive.tar.gz" is looked
  // up as "gz", and the dot in "/dir.html/file" belongs to a folder. An empty ending, as in
  // "/trailing.", is unknown, while "/.html" counts as "html" though nothing stands before the
  // dot.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/a/b.js", "text/javascript"},
      {"/m.mjs", "text/javascript"},
      {"/s.css", "text/css"},
      {"/d.json", "application/json"},
      {"/i.svg", "image/svg+xml"},
      {"/i.png", "image/png"},
      {"/i.jpg", "image/jpeg"},
      {"/i.webp", "image/webp"},
      {"/i.gif", "image/gif"},
      {"/favicon.ico", "image/x-icon"},
      {"/f.woff", "font/woff"},
      {"/f.woff2", "font/woff2"},
      {"/f.ttf", "font/ttf"},
      {"/g.wasm", "application/wasm"},
      {"/s.mp3", "audio/mpeg"},
      {"/s.ogg", "audio/ogg"},
      {"/s.wav", "audio/wav"},
      {"/v.mp4", "video/mp4"},
      {"/v.webm", "video/webm"},
      {"/s.opus", "audio/ogg"},
      {"/v.ogv", "video/ogg"},
      {"/s.m4a", "audio/mp4"},
      {"/s.flac", "audio/flac"},
      {"/r.txt", "text/plain"},
      {"/UPPER.PNG", "image/png"},
      // An "I" is lower-cased by ASCII rules, also in the Turkish locale (where it is not "i").
      {"/img/LOGO.GIF", "image/gif"},
      {"/ICON.ICO", "image/x-icon"},
      {"/archive.tar.gz", "application/octet-stream"},
      {"/no-extension", "application/octet-stream"},
      {"/dir.html/file", "application/octet-stream"},
      {"/trailing.", "application/octet-stream"},
      {"/.html", "text/html"},
  };
  for (const auto& [key, type] : cases) {
    EXPECT_EQ(content_type_for_key(key), type) << key;
  }
}

}  // namespace
}  // namespace webshell
