// Absolute URLs as the deep-link layer reads them: the text a link arrived with, in its
// standard form. The scheme is lower-cased; every other byte stays as given, escapes
// included ("%26" stays "%26", a stray "%" stays "%"), except the bytes that cannot stand in a
// URL at all (controls, space, '"', '<', '>', DEL and every non-ASCII byte), which are
// percent-encoded. So the form is plain ASCII and means what was clicked.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace webshell {

struct UrlText {
  std::string scheme;  // lower case
  std::string text;    // the standard text form
};

// None when `text` is not an absolute URL: no scheme, or parts a URL cannot have (a port that
// is no number, a bracketed host that is no IPv6 address, ...).
std::optional<UrlText> parse_url(std::string_view text);

}  // namespace webshell
