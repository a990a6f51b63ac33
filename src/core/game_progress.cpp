#include "core/game_progress.h"

#include <exception>
#include <string>

#include <nlohmann/json.hpp>

namespace core {

void emit_game_progress(EventSink* app, std::string_view asama, std::uint64_t inen,
                        std::uint64_t toplam, std::uint8_t yuzde) {
  if (app == nullptr) return;
  try {
    // A ProgressPayload: compact, members in the order asama, inen, toplam, yuzde.
    nlohmann::ordered_json payload;
    payload["asama"] = asama;
    payload["inen"] = inen;
    payload["toplam"] = toplam;
    payload["yuzde"] = yuzde;
    app->emit("oyun-ilerleme", payload.dump());
  } catch (const std::exception&) {
    // An event that cannot be built or sent is lost; the work it reports goes on.
  }
}

}  // namespace core
