// The rich-presence activity sent to Discord for one DiscordDurum.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/desktop/discord_durum.h"

namespace app {

inline constexpr std::size_t max_presence_buttons = 2;
inline constexpr std::string_view presence_party_id = "qm-grup";

// The buttons Discord may show, in their order: a label that is not empty (blanks pass) and a
// link that begins with "https://" exactly, byte for byte; the first `limit` such buttons, the
// others dropped without a word.
std::vector<PresenceButton> presence_buttons(const std::vector<PresenceButton>& buttons,
                                             std::size_t limit = max_presence_buttons);

// The activity object: "details", "state", "timestamps" {"start"}, "party" {"id", "size"} and
// "buttons" only when there is something to put in them; "assets" always, empty when no
// picture or hover text was given. Texts and numbers go out unchanged.
nlohmann::json presence_activity(const DiscordDurum& request);

}  // namespace app
