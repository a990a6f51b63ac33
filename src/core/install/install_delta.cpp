#include "core/install/install_delta.h"

// g++ 12: see the note on -Wmismatched-new-delete in install_full.cpp.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <system_error>
#include <utility>

#include "base/file_io.h"
#include "base/runtime.h"
#include "core/download/changed_file_download.h"
#include "core/download/shared_download_state.h"
#include "core/game_progress.h"
#include "core/install/activation.h"
#include "core/install/disk_room.h"
#include "core/io_error.h"
#include "core/list/delta_plan.h"
#include "core/list/file_list_fetch.h"

namespace core {
namespace {

// An "aciliyor" event goes out for every this many files checked or taken over.
constexpr std::size_t progress_every = 50;

DeltaError folder_failure(const std::error_code& error) {
  return local_step_error(error.value(), "klasor: " + io_error_text(error));
}

// Sends "aciliyor" i/n/percent for every 50th of n steps.
void step_progress(EventSink* app, std::size_t i, std::size_t n) {
  if (i % progress_every != 0 || n == 0) return;
  emit_game_progress(app, "aciliyor", i, n, static_cast<std::uint8_t>(i * 100 / n));
}

// Links or copies every reused file into the staging folder.
DeltaResult<void> take_over(EventSink* app, const std::filesystem::path& staging,
                            const std::vector<ReuseEntry>& reuse) {
  std::error_code error;
  for (std::size_t i = 0; i < reuse.size(); ++i) {
    const std::filesystem::path target = staging / reuse[i].path;
    std::filesystem::create_directories(target.parent_path(), error);
    if (error) return folder_failure(error);
    if (auto taken = link_or_copy(reuse[i].source, target); !taken) return taken.error();
    step_progress(app, i, reuse.size());
  }
  return {};
}

}  // namespace

DeltaResult<void> link_or_copy(const std::filesystem::path& source,
                               const std::filesystem::path& target) {
  std::error_code error;
  std::filesystem::remove(target, error);
  std::filesystem::create_hard_link(source, target, error);
  if (!error) return {};
  // The copy is made under a temporary name and renamed into place: a copy cut short (a
  // full disk, a killed process) never stands at the target with the listed length, where
  // the next run's plan would take it as complete.
  std::filesystem::path temp = target;
  temp += ".qm-iniyor";
  std::filesystem::copy_file(source, temp, std::filesystem::copy_options::overwrite_existing,
                             error);
  if (!error) std::filesystem::rename(temp, target, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return local_step_error(error.value(),
                            "kopyalanamadi (yer yetmiyor olabilir): " + io_error_text(error));
  }
  return {};
}

asio::awaitable<DeltaResult<std::string>> install_delta(
    InstallGuard guard, std::shared_ptr<DurableSteps> steps, std::shared_ptr<EventSink> app,
    ClientSettings client_settings, std::string server_base, std::filesystem::path root,
    Surum surum, ActiveVersion active, ListSource list_source, RetrySchedule file_retries) {
  // A staging folder left by an earlier run is reused: what it holds with the right length
  // is not fetched again.
  const std::filesystem::path staging = staging_folder(root, surum.surum);

  auto client = make_download_client(client_settings);
  if (!client) co_return transient_error(client.error());
  auto fetched = co_await fetch_file_list(**client, server_base, list_source);
  if (!fetched) co_return fetched.error();

  // Hashing the installed files and linking or copying them is long file work for the pool
  // for blocking work. Each job owns copies of what it uses and a share of the install lock.
  auto planning = [guard, app, list = fetched->list, staging, installed = active.folder] {
    return plan_delta_update(list, staging, installed, true, [&app](std::size_t i, std::size_t n) {
      step_progress(app.get(), i, n);
    });
  };
  DeltaPlan plan = co_await base::run_blocking(std::move(planning));

  // Nothing is written before the check, so a refusal leaves the disk as it was; what an
  // earlier run left in the staging folder stays for the next attempt. Unchanged files are
  // linked and take no room (a file system without links copies them, which this does not
  // count).
  if (std::optional<DiskRoom> room = disk_room(root)) {
    std::uint64_t needed = 0;
    for (const ListEntry& entry : plan.downloads) needed += room->on_disk(entry.size);
    if (auto fits = room->require(needed); !fits) co_return transient_error(fits.error());
  }

  std::error_code error;
  std::filesystem::create_directories(staging, error);
  if (error) co_return folder_failure(error);

  auto taking_over = [guard, app, staging, reuse = std::move(plan.reuse)] {
    return take_over(app.get(), staging, reuse);
  };
  if (auto taken = co_await base::run_blocking(std::move(taking_over)); !taken)
    co_return taken.error();

  std::vector<ChangedFile> files;
  files.reserve(plan.downloads.size());
  for (const ListEntry& entry : plan.downloads) {
    files.push_back(ChangedFile{entry.path, entry.size, entry.sha256});
  }
  // Changed files are never throttled; the total is at least 1 so the percentage is defined.
  auto state =
      make_download_state(std::nullopt, std::max<std::uint64_t>(plan.download_bytes, 1), 0, app);
  std::vector<FileJob> jobs =
      plan_file_jobs(files, server_base, list_source.dosya_kok, staging, *client, state);
  steps->checkpoint("indirme");
  if (auto downloaded = co_await download_list_files(std::move(jobs), file_retries); !downloaded) {
    co_return downloaded.error();
  }

  if (!std::filesystem::is_regular_file(staging / "index.html", error)) {
    co_return content_error("paket eksik: index.html yok");
  }
  emit_game_progress(app.get(), "aciliyor", 1, 1, 100);

  auto write_list = [guard, staging, body = std::move(fetched->body)] {
    return base::write_whole_file(staging / installed_list_file, body);
  };
  if (auto written = co_await base::run_blocking(std::move(write_list)); !written) {
    co_return transient_error(base::with_prefix("liste yazilamadi", written.error()).message);
  }
  auto activate = [guard, steps, root, name = surum.surum, staging] {
    return activate_version(root, name, staging, *steps);
  };
  auto activated = co_await base::run_blocking(std::move(activate));
  if (!activated) co_return transient_error(activated.error());
  emit_game_progress(app.get(), "bitti", 1, 1, 100);
  co_return surum.surum;
}

}  // namespace core
