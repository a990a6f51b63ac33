// The changed-file path of an install: the files that changed since the active version are
// downloaded into a staging folder, the others are taken over from the active version, and
// the result is activated.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "core/download/retry_schedule.h"
#include "core/event_sink.h"
#include "core/http/http_client.h"
#include "core/install/active_version.h"
#include "core/install/durable_steps.h"
#include "core/install/install_lock.h"
#include "core/list/delta_error.h"
#include "core/list/list_source.h"
#include "core/manifest/surum.h"

namespace core {

// The list and the changed files are fetched from `server_base`, the remembered base.
// Brings `root` from the `active` version to the one of `surum` by changed files and
// answers the version name. `Content`: the list or the file store refused or disagreed, or
// a file step in the staging folder failed; the caller falls back to the full package after
// this returns (the staging folder is still there). `OutOfRoom`: a file step in the staging
// folder found the disk full; the caller ends the install and deletes the staging folder.
// `Transient`: the install ends with the text and the staging folder stays, so the next run
// fetches only what is missing; besides the failures that persisted through their retries,
// this covers the steps after which a full download would not help: the client build, the
// room check before the downloads ("yer yetmiyor olabilir: ..."), the list write and the
// activation (through `steps`).
asio::awaitable<DeltaResult<std::string>> install_delta(
    InstallGuard guard, std::shared_ptr<DurableSteps> steps, std::shared_ptr<EventSink> app,
    ClientSettings client_settings, std::string server_base, std::filesystem::path root,
    Surum surum, ActiveVersion active, ListSource list_source,
    RetrySchedule file_retries = changed_file_retries);

// The installed files are checked and taken over on the pool for blocking work, with
// "aciliyor" i/n events for every 50th file of each of these two steps.
//
// Takes `source` over as `target`: a hard link, else a copy made under a temporary name
// and renamed into place. "kopyalanamadi (yer yetmiyor
// olabilir): {}" when both fail. An existing target is replaced.
DeltaResult<void> link_or_copy(const std::filesystem::path& source,
                               const std::filesystem::path& target);

}  // namespace core
