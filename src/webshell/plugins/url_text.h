// Absolute URLs as the deep-link layer reads them: parsed by GLib's GUri, which
// lower-cases the scheme, and written out again in their standard text form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace webshell {

struct UrlText {
  std::string scheme;  // lower case
  std::string text;    // the standard text form (what g_uri_to_string gives)
};

// None when `text` is not an absolute URL.
std::optional<UrlText> parse_url(std::string_view text);

}  // namespace webshell
