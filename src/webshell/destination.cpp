#include "webshell/destination.h"

#include <glib.h>

namespace webshell {

namespace {

bool scheme_char(char c) { return g_ascii_isalnum(c) || c == '+' || c == '-' || c == '.'; }

bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string scheme_of(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0 || !g_ascii_isalpha(uri.front())) return {};
  std::string scheme;
  for (char c : uri.substr(0, colon)) {
    if (!scheme_char(c)) return {};
    scheme += g_ascii_tolower(c);
  }
  return scheme;
}

Destination classify_destination(const AppConfig& config, std::string_view uri) {
  const std::string scheme = scheme_of(uri);
  if (scheme.empty()) return Destination::refused;
  std::string_view rest = uri.substr(scheme.size() + 1);
  if (iequal(scheme, config.scheme)) {
    if (!rest.starts_with("//")) return Destination::refused;
    rest.remove_prefix(2);
    const auto authority = rest.substr(0, rest.find_first_of("/?#"));
    return authority == "localhost" ? Destination::own : Destination::refused;
  }
  if (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel") {
    return Destination::desktop;
  }
  if (scheme == "data" || scheme == "blob") return Destination::frame_only;
  if (scheme == "about") {
    const auto page = rest.substr(0, rest.find_first_of("?#"));
    if (page == "blank" || page == "srcdoc") return Destination::frame_only;
  }
  return Destination::refused;
}

}  // namespace webshell
