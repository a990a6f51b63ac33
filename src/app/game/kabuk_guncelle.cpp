#include "app/game/kabuk_guncelle.h"

// g++ 12 reports -Wmismatched-new-delete for asio's coroutine frame of answer_self_update (GCC
// bug 109224, a false positive: asio's frame has matching operator new and delete). Remove once
// the project builds with a g++ that has the fix.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "app/game/page_event_sink.h"
#include "app/game/self_update_settings.h"
#include "app/game/shell_progress.h"
#include "app/manifest/app_manifest.h"
#include "base/runtime.h"
#include "core/record/json_record.h"
#include "core/self_update/install_attempt.h"
#include "core/status_payloads.h"

namespace app {

namespace {

constexpr std::string_view progress_event = "kabuk-ilerleme";

std::int64_t unix_seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The self-updater from the manifest of the running application.
base::Result<core::SelfUpdateSettings> open_self_updater(const webshell::AppHandle& app) {
  if (!app.attached()) return base::err("guncelleme ayarlari okunamadi: no application");
  return app::open_self_updater(app.config());
}

// Whether the main window still shows the launcher page. Must run on the main thread.
bool launcher_page_shown(const webshell::AppHandle& app) {
  const auto window = app.window(main_window_label);
  if (!window) return false;
  bool shown = false;
  (void)window->with_webview([&](WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    const std::string_view address = uri != nullptr ? uri : "";
    shown = address.substr(0, address.find_first_of("?#")).ends_with("/kabuk.html");
  });
  return shown;
}

}  // namespace

void restart_if_launcher_shown(webshell::AppHandle app, std::filesystem::path program,
                               RestartInto restart) {
  app.run_on_main([app, program = std::move(program), restart = std::move(restart)] {
    if (launcher_page_shown(app)) {
      restart(program);
    } else {
      std::fprintf(stderr, "[kabuk] guncelleme kuruldu; sayfa oyuna gecti, sonraki acilista: %s\n",
                   program.c_str());
    }
  });
}

AsyncAnswer answer_self_update_check(core::SelfUpdateSettings settings) {
  auto offer = co_await core::check_for_self_update(std::move(settings));
  if (!offer) co_return base::err(offer.error());
  if (!*offer) co_return nlohmann::json(nullptr);
  co_return nlohmann::json((*offer)->version);
}

AsyncAnswer answer_self_update(core::SelfUpdateSettings settings,
                               std::shared_ptr<core::EventSink> events, RestartInto restart) {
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

  // Nothing is run unless this holds; on failure the file is already gone.
  auto verified = core::verify_self_update(settings, offer, std::move(*downloaded));
  if (!verified) co_return base::err(verified.error());

  // Recorded before the installer runs: if it fails, or the program that starts afterwards is
  // still the old one, the next starts do not try this version again at once.
  if (!settings.attempt_file.empty()) {
    const core::InstallAttempt attempt{offer.version, unix_seconds_now()};
    if (auto recorded = core::record_install_attempt(settings.attempt_file, attempt); !recorded) {
      co_return base::with_prefix("guncelleme kurulamadi", recorded.error());
    }
  }
  std::function<base::Result<core::InstalledShell>()> install = [&settings, &offer, &verified] {
    return core::install_self_update(settings, offer, *verified);
  };
  auto installed = co_await base::run_blocking(std::move(install));
  if (!installed) co_return base::err(installed.error());

  events->emit(progress_event, core::json::write(core::ProgressPayload{"kuruluyor", 0, 0, 100}));
  restart(installed->program);
  co_return nlohmann::json(nullptr);
}

AsyncAnswer kabuk_denetle(webshell::AppHandle app) {
  auto settings = open_self_updater(app);
  if (!settings) co_return base::err(settings.error());
  co_return co_await answer_self_update_check(std::move(*settings));
}

AsyncAnswer kabuk_guncelle(webshell::AppHandle app) {
  auto events = std::make_shared<PageEventSink>(app);
  RestartInto restart = [app](const std::filesystem::path& program) {
    restart_if_launcher_shown(app, program, [app](const std::filesystem::path& installed) {
      app.restart_into(installed.string());
    });
  };
  auto settings = open_self_updater(app);
  if (!settings) co_return base::err(settings.error());
  co_return co_await answer_self_update(std::move(*settings), std::move(events),
                                        std::move(restart));
}

}  // namespace app
