/*
 * Rebuilds a mail address field by field, letting through the names on a short list. The part
 * before "?" is copied as it stands; the query is split at "&", and a field is decoded, checked by
 * name and encoded again before it is appended.
 */
#include "webshell/plugins/mail_address.h"

#include <glib.h>

#include <array>
#include <optional>

#include "base/ascii.h"

namespace webshell {

namespace {

std::optional<std::string> unescape(std::string_view text) {
  // A field without "=" has a view with null data, which GLib would answer with null, as if
  // decoding had failed.
  if (text.empty()) return std::string();
  gchar* plain = g_uri_unescape_segment(text.data(), text.data() + text.size(), nullptr);
  if (!plain) return std::nullopt;
  std::string result = plain;
  g_free(plain);
  return result;
}

std::string escape(const std::string& text) {
  // With no extra characters allowed, "a&b=c" becomes "a%26b%3Dc" and stays one value.
  gchar* escaped = g_uri_escape_string(text.c_str(), nullptr, FALSE);
  std::string result = escaped;
  g_free(escaped);
  return result;
}

bool kept_field(const std::string& name) {
  static constexpr std::array<std::string_view, 3> kept = {"subject", "body", "cc"};
  for (const auto field : kept) {
    if (base::ascii_iequal(name, field)) return true;
  }
  return false;
}

}  // namespace

std::string mail_address_for_desktop(std::string_view uri) {
  uri = uri.substr(0, uri.find('#'));
  const auto query_start = uri.find('?');
  std::string result(uri.substr(0, query_start));
  if (query_start == std::string_view::npos) return result;
  std::string_view query = uri.substr(query_start + 1);
  char separator = '?';
  while (!query.empty()) {
    const auto end = query.find('&');
    const std::string_view field = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    const auto equals = field.find('=');
    const auto name = unescape(field.substr(0, equals));
    const auto value =
        unescape(equals == std::string_view::npos ? std::string_view() : field.substr(equals + 1));
    // The decoded name is compared, so "%62cc" counts as "bcc" and is dropped.
    if (!name || !value || !kept_field(*name)) continue;
    result += separator;
    result += base::ascii_lower(*name) + "=" + escape(*value);
    separator = '&';
  }
  return result;
}

}  // namespace webshell
