/*
 * Turns a presence request into the JSON activity object, leaving out keys whose optional values
 * are unset. Buttons are filtered first, and the key is added only if some remain.
 */
#include "app/desktop/presence_activity.h"

namespace app {

namespace {

constexpr std::string_view secure_scheme = "https://";

void put_text(nlohmann::json& object, const char* key, const std::optional<std::string>& text) {
  // Only an unset text is skipped; a set but empty one is still written.
  if (text) object[key] = *text;
}

}  // namespace

std::vector<PresenceButton> presence_buttons(const std::vector<PresenceButton>& buttons,
                                             std::size_t limit) {
  std::vector<PresenceButton> kept;
  for (const auto& [label, link] : buttons) {
    // Counts kept buttons, not those seen: with limit 2, one bad button followed by three good
    // ones yields the first two good ones. A limit of 0 yields none.
    if (kept.size() >= limit) break;
    if (label.empty() || !std::string_view(link).starts_with(secure_scheme)) continue;
    kept.emplace_back(label, link);
  }
  return kept;
}

nlohmann::json presence_activity(const DiscordDurum& request) {
  nlohmann::json activity = nlohmann::json::object();
  put_text(activity, "details", request.ayrinti);
  put_text(activity, "state", request.durum);
  // The nested braces make an object, {"start": value}, not an array.
  if (request.baslangic) activity["timestamps"] = {{"start", *request.baslangic}};

  nlohmann::json assets = nlohmann::json::object();
  put_text(assets, "large_image", request.buyuk_gorsel);
  put_text(assets, "large_text", request.buyuk_metin);
  put_text(assets, "small_image", request.kucuk_gorsel);
  put_text(assets, "small_text", request.kucuk_metin);
  activity["assets"] = std::move(assets);

  if (request.grup) {
    activity["party"] = {{"id", presence_party_id},
                         {"size", nlohmann::json::array({(*request.grup)[0], (*request.grup)[1]})}};
  }

  const auto buttons = presence_buttons(request.dugmeler);
  if (!buttons.empty()) {
    nlohmann::json list = nlohmann::json::array();
    // The list is already an array, so both pairs are appended together as one object per button.
    for (const auto& [label, link] : buttons) list.push_back({{"label", label}, {"url", link}});
    activity["buttons"] = std::move(list);
  }
  return activity;
}

}  // namespace app
