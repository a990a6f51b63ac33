// The shell's self-update commands "kabuk_denetle" and "kabuk_guncelle".
#pragma once

#include <functional>
#include <memory>

#include "app/startup/command_table.h"
#include "core/event_sink.h"
#include "core/self_update.h"
#include "webshell/app.h"

namespace app {

// The body of "kabuk_denetle" with the program's settings.
AsyncAnswer kabuk_denetle(webshell::AppHandle app);
// The body of "kabuk_guncelle": on success the program ends and no answer is sent.
AsyncAnswer kabuk_guncelle(webshell::AppHandle app);

// The offered version as a JSON string, or null when the shell is current.
AsyncAnswer answer_self_update_check(core::SelfUpdateSettings settings);

// Downloads, verifies and starts the offered installer, sending "kabuk-ilerleme" events to
// `events`, then calls `end_program`, which in the program ends the process at once with exit
// code 0. Only if `end_program` returns (tests) does the command answer null.
AsyncAnswer answer_self_update(core::SelfUpdateSettings settings,
                               std::shared_ptr<core::EventSink> events,
                               std::function<void()> end_program);

}  // namespace app
