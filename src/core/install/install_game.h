// The body of "oyun_indir": brings the installed game to the version the servers offer now,
// by changed files when an older version with a verified list is active, else by the full
// package, and makes it the served version.
#pragma once

#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "base/result.h"
#include "core/download/retry_schedule.h"
#include "core/event_sink.h"
#include "core/http/http_client.h"
#include "core/install/durable_steps.h"
#include "core/install/game_root.h"
#include "core/manifest/manifest_fetch.h"

namespace core {

// What the command takes from the program (the app fills it from the build settings; tests
// inject their own servers, key and folders).
struct InstallSettings {
  std::shared_ptr<EventSink> app;       // where "oyun-ilerleme" goes; none sends nothing
  DataDirResolver resolve_data_dir;     // the per-user data folder that holds the game root
  GameRootCache* root_cache = nullptr;  // none: the process-wide cache
  ManifestSettings manifest;            // the two servers, the public key, the remembered base
  ClientSettings client;                // settings of every HTTP client of the install
  RetrySchedule part_retries = package_part_retries;  // per package part
  RetrySchedule file_retries = changed_file_retries;  // per changed file
  std::shared_ptr<DurableSteps> steps;                // none: the system's own calls
};

// The "oyun-ilerleme" phase sent once an install that ran has ended, successful or not, and
// the install lock is free again: a page that found the install running (a reload) learns
// from it when to look at the status again. Its numbers are 0.
inline constexpr const char* install_ended_phase = "sonlandi";

// Answers the installed version name, or the text of the first failure. While another
// install or a repair runs, it is refused at once with install_busy_text, touches nothing and
// sends nothing. What a repair cut short left beside the game root is deleted first. Pass a
// named InstallSettings (see the g++ 12 note in base/runtime.h).
asio::awaitable<base::Result<std::string>> oyun_indir(InstallSettings settings);

}  // namespace core
