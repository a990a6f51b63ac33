// Where an address leads, as the window sees it: the app's own pages, the desktop (a browser or
// mail client), content only a frame may hold, or nowhere.
#pragma once

#include <string>
#include <string_view>

#include "webshell/config.h"

namespace webshell {

enum class Destination {
  own,         // "<scheme>://localhost/...": the app's pages
  desktop,     // http:, https:, mailto:, tel:: for the desktop's browser or mail client
  frame_only,  // about:blank, about:srcdoc, data:, blob:: content a frame may hold
  refused,     // any other scheme, or the app's scheme with another authority
};

// Judges an address by its scheme (letter case ignored, as URL parsers lower-case it) and, for
// the app's scheme, its authority, which must be exactly "localhost": no user part, no port and
// no other spelling, since the host of a non-web scheme keeps its letter case and
// "app://LOCALHOST" would be an origin of its own.
Destination classify_destination(const AppConfig& config, std::string_view uri);

// The scheme of `uri` in lower case, or "" when it does not begin with one.
std::string scheme_of(std::string_view uri);

}  // namespace webshell
