/*
 * Sorts an address into one of four destinations from its text alone. The scheme is cut off and
 * lower-cased first; what follows it matters only for the app's own scheme and for about:
 * addresses.
 */
#include "webshell/destination.h"

#include "base/ascii.h"

namespace webshell {

namespace {

bool scheme_char(char c) { return base::ascii_is_alnum(c) || c == '+' || c == '-' || c == '.'; }

}  // namespace

std::string scheme_of(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0 || !base::ascii_is_alpha(uri.front()))
    return {};
  std::string scheme;
  for (char c : uri.substr(0, colon)) {
    if (!scheme_char(c)) return {};
    scheme += base::ascii_lower(c);
  }
  return scheme;
}

Destination classify_destination(const AppConfig& config, std::string_view uri) {
  const std::string scheme = scheme_of(uri);
  if (scheme.empty()) return Destination::refused;
  std::string_view rest = uri.substr(scheme.size() + 1);
  if (base::ascii_iequal(scheme, config.scheme)) {
    if (!rest.starts_with("//")) return Destination::refused;
    rest.remove_prefix(2);
    // Without a delimiter the whole rest is the authority; "localhost:80/x" yields "localhost:80",
    // which is refused.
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
