// Invitation links of the program's own scheme. Every way a link arrives (the start-up command
// line, a second launch, the "deep-link://new-url" event) ends in handle_invite_link, which keeps
// the latest accepted link until the game page takes it with "davet_al".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "webshell/app.h"

namespace app {

// Accepts only 14 to 200 bytes beginning "quillmarrow://" (byte for byte, so case-sensitive):
// stores it as the pending invite, emits "qm-davet" with it, then unminimizes and focuses
// "oyun". Anything else is dropped silently.
void handle_invite_link(const webshell::AppHandle& app, std::string link);

// Takes the pending invite, leaving none. The body of the synchronous command "davet_al".
std::optional<std::string> davet_al();

// A "deep-link://new-url" payload: a JSON array of URL texts. Each is written out in its
// standard form and handed to handle_invite_link, in order; a payload with anything else in it
// is ignored as a whole.
void handle_open_url_event(const webshell::AppHandle& app, const nlohmann::json& payload);

// A second copy was started. The deep-link facility has already handed over its link, if any;
// this brings "oyun" to the front. The working folder is not used.
void on_second_instance(const webshell::AppHandle& app, const std::vector<std::string>& arguments,
                        const std::string& working_folder);

}  // namespace app
