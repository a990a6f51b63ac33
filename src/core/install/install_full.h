// The full path of an install: the whole package in resumable ranged parts, joined and
// verified, unpacked over a cleared game root, and made the active, served version.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "base/result.h"
#include "core/download/retry_schedule.h"
#include "core/event_sink.h"
#include "core/http/http_client.h"
#include "core/install/durable_steps.h"
#include "core/install/install_lock.h"
#include "core/list/list_source.h"
#include "core/manifest/surum.h"

namespace core {

// `server_base` is the remembered base of the servers (the one whose manifest was accepted);
// a package address that is a path and the file list are fetched from it.
// Downloads the package of `surum` into the game root `root` (resuming what the part files
// of the same package hold), checks the parts where they lie against its size and SHA-256,
// unpacks them into "{surum}.aciliyor" beside the active version (which stays served until
// the switch), keeps the version's file list there as ".qm-liste.json" when `list_source` is
// given and the list can be fetched, then switches (activate_version, through `steps`) and
// sends "bitti". Answers the version name, or the text of the first failure; a failure
// before the switch leaves the active version served and playable.
//
// Before any byte is downloaded, the room is checked: the part of the package still missing
// and the unpacked version must fit beside what is on the disk ("yer yetmiyor olabilir: ...").
// The unpacked size is the sum of the list's sizes when the list (fetched first for that) is
// at hand, else the package size: a zip is never much larger than the files it holds, so the
// check refuses only what cannot fit, and a package of well-compressed files may still run
// out of room while it is unpacked (which then deletes what it wrote). When a part's write
// meets a full disk, every part file is cut back to the size it had before this run. The
// caller has checked the version name and passes its share of the install lock.
asio::awaitable<base::Result<std::string>> install_full(
    InstallGuard guard, std::shared_ptr<DurableSteps> steps, std::shared_ptr<EventSink> app,
    ClientSettings client_settings, std::string server_base, std::filesystem::path root,
    Surum surum, std::optional<ListSource> list_source,
    RetrySchedule part_retries = package_part_retries);

// Where the package lies: `adres` itself when it begins with "http", else `server_base`
// followed directly by `adres`.
std::string package_address(const std::string& adres, const std::string& server_base);

}  // namespace core
