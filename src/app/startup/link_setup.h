// The setup hook's link steps: the "quillmarrow" scheme registered with the desktop, the link
// the program was started with handed to the invite gate, and later links subscribed.
#pragma once

#include "webshell/app.h"

namespace app {

// In this order: registration (its error dropped), each start-up link to handle_invite_link
// (none when the deep-link facility gives none or fails), then the listener of
// "deep-link://new-url" for the life of the process.
void setup_links(const webshell::AppHandle& app);

}  // namespace app
