// The shell's self-update commands "kabuk_denetle" and "kabuk_guncelle".
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "app/startup/command_table.h"
#include "core/event_sink.h"
#include "core/self_update/self_update.h"
#include "webshell/app.h"

namespace app {

// The body of "kabuk_denetle" with the program's settings.
AsyncAnswer kabuk_denetle(webshell::AppHandle app);
// The body of "kabuk_guncelle": on success the installed version is started and this program
// ends; no answer is sent.
AsyncAnswer kabuk_guncelle(webshell::AppHandle app);

// The offered version as a JSON string, or null when the shell is current.
AsyncAnswer answer_self_update_check(core::SelfUpdateSettings settings);

// Ends this program and starts `program` in its place with the same arguments.
using RestartInto = std::function<void(const std::filesystem::path& program)>;

// On the main thread, calls `restart` with `program` only while the main window shows the
// launcher page. The page gives up on an update that takes too long and goes on to the game
// (kabuk.html): an update installed after that does not pull the game away from the player,
// and the next start is the new version.
void restart_if_launcher_shown(webshell::AppHandle app, std::filesystem::path program,
                               RestartInto restart);

// Downloads and verifies the offered installer, sending "kabuk-ilerleme" events to `events`;
// records the attempt, runs the installer in the configured mode and waits for it; then sends
// "kuruluyor" and calls `restart` with the installed program, which in the program ends this
// process. The command answers null only once `restart` has returned (tests; in the program
// the page is gone by then).
AsyncAnswer answer_self_update(core::SelfUpdateSettings settings,
                               std::shared_ptr<core::EventSink> events, RestartInto restart);

}  // namespace app
