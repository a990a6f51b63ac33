// The text of an HTTP status inside the messages the page shows.
#pragma once

#include <string>

namespace core {

// The three-digit code, a blank and the standard reason phrase ("404 Not Found"),
// or the code and "<unknown status code>" when the code has no standard phrase
// ("599 <unknown status code>").
std::string status_text(long code);

}  // namespace core
