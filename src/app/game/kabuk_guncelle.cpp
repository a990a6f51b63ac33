#include "app/game/kabuk_guncelle.h"

// g++ 12 reports -Wmismatched-new-delete for asio's coroutine frame of answer_self_update (GCC
// bug 109224, a false positive: asio's frame has matching operator new and delete). Remove once
// the project builds with a g++ that has the fix.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "app/game/page_event_sink.h"
#include "app/game/self_update_settings.h"
#include "app/game/shell_progress.h"
#include "core/record/json_record.h"
#include "core/status_payloads.h"

namespace app {

namespace {

constexpr std::string_view progress_event = "kabuk-ilerleme";

// The self-updater from the manifest of the running application.
base::Result<core::SelfUpdateSettings> open_self_updater(const webshell::AppHandle& app) {
  if (!app.attached()) return base::err("guncelleme ayarlari okunamadi: no application");
  return app::open_self_updater(app.config());
}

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
    if (auto payload = progress->on_chunk(length, total)) {
      events->emit(progress_event, core::json::write(*payload));
    }
  };
  core::SelfUpdateSettings download_settings = settings;
  core::UpdateOffer download_offer = offer;
  auto downloaded = co_await core::download_self_update(
      std::move(download_settings), std::move(download_offer), std::move(on_chunk));
  if (!downloaded) co_return base::err(downloaded.error());

  // Nothing is started unless this holds; on failure the file is already gone.
  auto verified = core::verify_self_update(settings, offer, std::move(*downloaded));
  if (!verified) co_return base::err(verified.error());
  auto started = core::install_self_update(settings, *verified);
  if (!started) co_return base::err(started.error());
  // The installer now replaces the shell and starts the new version.
  end_program();
  co_return nlohmann::json(nullptr);
}

AsyncAnswer kabuk_denetle(webshell::AppHandle app) {
  auto settings = open_self_updater(app);
  if (!settings) co_return base::err(settings.error());
  co_return co_await answer_self_update_check(std::move(*settings));
}

AsyncAnswer kabuk_guncelle(webshell::AppHandle app) {
  auto events = std::make_shared<PageEventSink>(app);
  std::function<void()> end_program = [] {
    std::fflush(nullptr);
    std::_Exit(0);
  };
  auto settings = open_self_updater(app);
  if (!settings) co_return base::err(settings.error());
  co_return co_await answer_self_update(std::move(*settings), std::move(events),
                                        std::move(end_program));
}

}  // namespace app
