#include "core/install/install_full.h"

// g++ 12 reports -Wmismatched-new-delete for asio's coroutine frame of a long coroutine that
// awaits run_blocking (GCC bug 109224, a false positive: asio's frame has matching operator
// new and delete). Remove once the project builds with a g++ that has the fix.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/ascii.h"
#include "base/file_io.h"
#include "base/runtime.h"
#include "core/download/package_download.h"
#include "core/download/part_range.h"
#include "core/download/shared_download_state.h"
#include "core/game_progress.h"
#include "core/install/activation.h"
#include "core/install/active_version.h"
#include "core/install/disk_room.h"
#include "core/install/package_parts.h"
#include "core/install/part_stream.h"
#include "core/install/prepare_full_install.h"
#include "core/install/unpack_package.h"
#include "core/list/delta_plan.h"
#include "core/list/file_list_fetch.h"

namespace core {
namespace {

// The part files in range order: together they are the package.
std::vector<std::filesystem::path> part_files(const std::filesystem::path& root,
                                              std::size_t count) {
  std::vector<std::filesystem::path> files;
  for (std::size_t i = 0; i < count; ++i) files.push_back(part_file_path(root, i));
  return files;
}

// Checks the downloaded parts, where they lie, against the manifest's size and SHA-256. A
// package that does not match is deleted with its identity, so the next attempt starts over.
base::Result<std::shared_ptr<PartStream>> verify_parts(const std::filesystem::path& root,
                                                       std::size_t part_count, const Surum& surum) {
  auto stream = PartStream::open(part_files(root, part_count));
  if (!stream) return std::move(stream).take_error();
  auto digest = (*stream)->hash();
  if (!digest) return std::move(digest).take_error();
  if (digest->bytes != surum.boyut || digest->sha256 != base::ascii_lower(surum.sha256)) {
    delete_package_leftovers(root);
    return base::err("paket bozuk indi (" + std::to_string(digest->bytes) + "/" +
                     std::to_string(surum.boyut) + " bayt), tekrar dene");
  }
  return std::move(*stream);
}

// The version's file list, kept beside its files for the next changed-file update, and the
// sizes of its files for the room check. Any failure only leaves the version without a list:
// the next update then hashes or downloads.
asio::awaitable<std::optional<FetchedFileList>> fetch_list(HttpClient& client,
                                                           std::string_view server_base,
                                                           const ListSource& source) {
  auto fetched = co_await fetch_file_list(client, server_base, source);
  if (!fetched) co_return std::nullopt;
  co_return std::move(fetched.value());
}

// Writes the list into the unpacked version; a list cut short would make the next update
// download everything or, worse, trust it, so a failed write leaves none.
void keep_file_list(const std::filesystem::path& folder, const std::string& body) {
  if (!base::write_whole_file(folder / installed_list_file, body)) {
    std::error_code ignored;
    std::filesystem::remove(folder / installed_list_file, ignored);
  }
}

}  // namespace

std::string package_address(const std::string& adres, const std::string& server_base) {
  if (adres.size() >= 4 && adres.compare(0, 4, "http") == 0) return adres;
  return server_base + adres;
}

asio::awaitable<base::Result<std::string>> install_full(
    InstallGuard guard, std::shared_ptr<DurableSteps> steps, std::shared_ptr<EventSink> app,
    ClientSettings client_settings, std::string server_base, std::filesystem::path root,
    Surum surum, std::optional<ListSource> list_source, RetrySchedule part_retries) {
  const std::vector<PartRange> ranges = split_into_parts(surum.boyut);
  std::error_code ignored;

  // A joined package of an earlier client takes room the unpack needs; it is never read.
  std::filesystem::remove(root / package_file, ignored);
  // Parts of another package are stale; their room counts for this one.
  const bool same_package = parts_are_of_package(root, surum.sha256);
  if (!same_package) delete_part_files(root);
  const std::uint64_t held = std::min(count_part_bytes(ranges, root), surum.boyut);

  auto client = make_download_client(client_settings);
  if (!client) co_return std::move(client).take_error();
  std::optional<FetchedFileList> list;
  if (list_source) list = co_await fetch_list(**client, server_base, *list_source);

  // Nothing is written before the check: a refusal leaves the disk as it was.
  if (std::optional<DiskRoom> room = disk_room(root)) {
    const std::uint64_t unpacked = list ? room->on_disk(list->list) : room->on_disk(surum.boyut);
    if (auto fits = room->require(room->on_disk(surum.boyut - held) + unpacked); !fits) {
      co_return std::move(fits).take_error();
    }
  }
  if (!same_package) {
    if (auto written = write_package_identity(root, surum.sha256); !written) {
      co_return std::move(written).take_error();
    }
  }

  const std::string url = package_address(surum.adres, server_base);
  auto state = make_download_state(surum.hiz_siniri, surum.boyut, held, app);
  const std::vector<std::uint64_t> sizes_at_start = part_file_sizes(root);
  steps->checkpoint("indirme");
  if (auto downloaded = co_await download_parts(*client, url, root, ranges, state, part_retries);
      !downloaded) {
    if (state->out_of_room.load(std::memory_order_relaxed)) {
      // The disk ran full (something else took the room after the check): what this run
      // wrote goes back, and the next run resumes from where the one before it stopped.
      give_back_part_bytes(root, sizes_at_start);
    }
    co_return std::move(downloaded).take_error();
  }

  // Long file work runs on the pool for blocking work. Each job owns copies of what it uses
  // and a share of the install lock: it runs to its end even when this task is gone.
  auto verify = [guard, root, count = ranges.size(), surum] {
    return verify_parts(root, count, surum);
  };
  auto verified = co_await base::run_blocking(std::move(verify));
  if (!verified) co_return std::move(verified).take_error();
  std::shared_ptr<PartStream> package = std::move(*verified);

  // Only verified bytes are unpacked, and into a staging folder beside the active version,
  // which stays served and playable until the new one has replaced it.
  const std::filesystem::path staging = staging_folder(root, surum.surum);
  std::string list_body = list ? std::move(list->body) : std::string();
  auto unpack = [guard, app, root, staging, package,
                 list_body = std::move(list_body)]() -> base::Result<void> {
    std::optional<ActiveVersion> active = read_active_version(root);
    prepare_full_install(root, active ? std::optional(active->folder) : std::nullopt);
    if (auto unpacked = unpack_package(app.get(), *package, staging); !unpacked) {
      // A partly unpacked folder is never reused; the room goes back to the disk at once.
      std::error_code ignored;
      std::filesystem::remove_all(staging, ignored);
      return unpacked;
    }
    if (auto placed = require_entry_page(root, staging); !placed) return placed;
    if (!list_body.empty()) keep_file_list(staging, list_body);
    return {};
  };
  auto unpacked = co_await base::run_blocking(std::move(unpack));
  package.reset();
  if (!unpacked) co_return std::move(unpacked).take_error();

  auto activate = [guard, steps, root, name = surum.surum, staging] {
    return activate_version(root, name, staging, *steps);
  };
  auto activated = co_await base::run_blocking(std::move(activate));
  if (!activated) co_return std::move(activated).take_error();
  emit_game_progress(app.get(), "bitti", surum.boyut, surum.boyut, 100);
  co_return surum.surum;
}

}  // namespace core
