// What of a mailto: address goes to the desktop's mail client. Besides the recipients, a
// mailto: address may carry header fields, and some mail clients act on more than headers: an
// "attach" field makes them attach a file of the player's, which a page could then have sent
// anywhere. Only the subject, the body and the copy recipients pass.
#pragma once

#include <string>
#include <string_view>

namespace webshell {

// `uri` (a "mailto:" address) with only its "subject", "body" and "cc" fields, in their order,
// each value decoded and encoded again so that no mail client reads more fields out of it; a
// field whose name or value does not decode, and the fragment, are dropped.
std::string mail_address_for_desktop(std::string_view uri);

}  // namespace webshell
