#include "webshell/plugins/url_text.h"

#include <glib.h>

#include "base/ascii.h"

namespace webshell {

namespace {

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) before the first ':'.
std::optional<std::size_t> scheme_length(std::string_view text) {
  if (text.empty() || !base::ascii_is_alpha(text[0])) return std::nullopt;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return i;
    if (!base::ascii_is_alnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::nullopt;
}

bool must_escape(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>';
}

}  // namespace

std::optional<UrlText> parse_url(std::string_view text) {
  const auto length = scheme_length(text);
  if (!length) return std::nullopt;
  UrlText url;
  url.scheme = base::ascii_lower(text.substr(0, *length));

  static constexpr char hex[] = "0123456789ABCDEF";
  url.text = url.scheme;
  url.text.reserve(text.size() + 16);
  for (const char c : text.substr(*length)) {
    const auto byte = static_cast<unsigned char>(c);
    if (must_escape(byte)) {
      url.text += '%';
      url.text += hex[byte >> 4];
      url.text += hex[byte & 0xF];
    } else {
      url.text += c;
    }
  }
  // GLib checks the structure only; its own output would decode escapes and drop dot
  // segments, so the text above is what is kept. Relaxed: a stray '%' is no reason to refuse.
  const auto flags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED);
  if (!g_uri_is_valid(url.text.c_str(), flags, nullptr)) return std::nullopt;
  return url;
}

}  // namespace webshell
