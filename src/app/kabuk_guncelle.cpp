#include "app/kabuk_guncelle.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

#include "app/self_update_settings.h"
#include "core/json_record.h"
#include "core/status_payloads.h"

namespace app {

namespace {

constexpr std::string_view progress_event = "kabuk-ilerleme";

// One "kabuk-ilerleme" payload; the same four fields and JSON form as the game's.
void emit_shell_progress(core::EventSink& events, std::string_view asama, std::uint64_t inen,
                         std::uint64_t toplam, std::uint8_t yuzde) {
  core::ProgressPayload payload{std::string(asama), inen, toplam, yuzde};
  events.emit(progress_event, core::json::write(payload));
}

// The events of one call go to every page through the application's emit; one that cannot be
// delivered is dropped.
class AppEvents : public core::EventSink {
 public:
  explicit AppEvents(webshell::AppHandle app) : app_(std::move(app)) {}
  void emit(std::string_view event, std::string_view payload_json) override {
    try {
      app_.emit(event, nlohmann::json::parse(payload_json));
    } catch (const std::exception&) {
    }
  }

 private:
  webshell::AppHandle app_;
};

// The progress state of one download: owned by its chunk callback.
struct ShellProgress {
  std::uint64_t received = 0;
  std::uint8_t last_percent = 255;  // no possible percentage: the first chunk always reports
};

}  // namespace

AsyncAnswer answer_self_update_check(core::SelfUpdateSettings settings) {
  auto offer = co_await core::check_for_self_update(std::move(settings));
  if (!offer) co_return base::err(offer.error());
  if (!*offer) co_return nlohmann::json(nullptr);
  co_return nlohmann::json((*offer)->version);
}

AsyncAnswer answer_self_update(core::SelfUpdateSettings settings,
                               std::shared_ptr<core::EventSink> events,
                               std::function<void()> end_program) {
  core::SelfUpdateSettings check_settings = settings;
  auto checked = co_await core::check_for_self_update(std::move(check_settings));
  if (!checked) co_return base::err(checked.error());
  if (!*checked) co_return base::err("guncelleme bulunamadi");
  core::UpdateOffer offer = **checked;

  auto progress = std::make_shared<ShellProgress>();
  core::ChunkCallback on_chunk = [progress, events](std::uint64_t length,
                                                    std::optional<std::uint64_t> total) {
    progress->received += length;
    const std::uint64_t toplam = total.value_or(0);
    const auto yuzde = static_cast<std::uint8_t>(
        toplam == 0 ? 0 : std::min<std::uint64_t>(100, progress->received * 100 / toplam));
    if (yuzde == progress->last_percent) return;
    progress->last_percent = yuzde;
    emit_shell_progress(*events, "indiriliyor", progress->received, toplam, yuzde);
  };
  core::SelfUpdateSettings download_settings = settings;
  core::UpdateOffer download_offer = offer;
  auto downloaded = co_await core::download_self_update(
      std::move(download_settings), std::move(download_offer), std::move(on_chunk));
  if (!downloaded) co_return base::err(downloaded.error());

  // Nothing is started unless this holds; on failure the file is already gone.
  auto verified = core::verify_self_update(settings, offer, std::move(*downloaded));
  if (!verified) co_return base::err(verified.error());
  auto started = core::install_self_update(*verified);
  if (!started) co_return base::err(started.error());
  // The installer now replaces the shell and starts the new version.
  end_program();
  co_return nlohmann::json(nullptr);
}

AsyncAnswer kabuk_denetle(webshell::AppHandle) {
  core::SelfUpdateSettings settings = self_update_settings();
  co_return co_await answer_self_update_check(std::move(settings));
}

AsyncAnswer kabuk_guncelle(webshell::AppHandle app) {
  auto events = std::make_shared<AppEvents>(std::move(app));
  std::function<void()> end_program = [] {
    std::fflush(nullptr);
    std::_Exit(0);
  };
  core::SelfUpdateSettings settings = self_update_settings();
  co_return co_await answer_self_update(std::move(settings), std::move(events),
                                        std::move(end_program));
}

}  // namespace app
