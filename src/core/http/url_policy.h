// Which addresses the clients may ask: https everywhere, plain http only on the loopback
// (development servers), and no step down from https to http on a redirect.
#pragma once

#include <string>
#include <string_view>

namespace core {

enum class UrlVerdict {
  https,           // fine
  loopback_http,   // fine: plain http to 127.0.0.0/8, ::1 or localhost
  remote_http,     // refused: plain http to any other host
  other_scheme,    // refused: neither http nor https
  unusable,        // refused: does not parse as an absolute URL
};

UrlVerdict judge_url(std::string_view url);

// The address a redirect leads to: `location` (absolute or relative) resolved against `from`;
// empty when it cannot be resolved.
std::string resolve_location(std::string_view from, std::string_view location);

// Whether a redirect from `from` to the resolved `to` may be followed: the target must be
// https, or plain http on the loopback reached from plain http.
bool redirect_allowed(std::string_view from, std::string_view to);

// The server a URL names: "scheme://host:port" in lower case, the port written out also when
// it is the scheme's default; empty when the URL does not parse.
std::string url_origin(std::string_view url);

}  // namespace core
