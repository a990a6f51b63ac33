#include "core/install/install_delta.h"

#include <fstream>
#include <system_error>
#include <utility>

#include "core/install/activation.h"
#include "core/list/delta_plan.h"
#include "core/download/changed_file_download.h"
#include "core/download/shared_download_state.h"
#include "core/list/file_list_fetch.h"
#include "core/game_progress.h"
#include "core/io_error.h"

namespace core {
namespace {

DeltaError folder_failure(const std::error_code& error) {
  return content_error("klasor: " + io_error_text(error));
}

// Writes the raw list bytes beside the new version's files, for the next update's plan.
base::Result<void> write_list(const std::filesystem::path& path, const std::string& body) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return base::with_prefix("liste yazilamadi", io_error_text(errno));
  out.write(body.data(), static_cast<std::streamsize>(body.size()));
  out.close();
  if (!out) return base::with_prefix("liste yazilamadi", io_error_text(errno));
  return {};
}

}  // namespace

DeltaResult<void> link_or_copy(const std::filesystem::path& source,
                               const std::filesystem::path& target) {
  std::error_code error;
  std::filesystem::remove(target, error);
  std::filesystem::create_hard_link(source, target, error);
  if (!error) return {};
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing,
                             error);
  if (error) return content_error("kopyalanamadi (yer yetmiyor olabilir): " + io_error_text(error));
  return {};
}

asio::awaitable<DeltaResult<std::string>> install_delta(
    std::shared_ptr<EventSink> app, ClientSettings client_settings, std::string server_base,
    std::filesystem::path root, Surum surum, ActiveVersion active, ListSource list_source,
    RetrySchedule file_retries) {
  // A staging folder left by an earlier run is reused: what it holds with the right length
  // is not fetched again.
  const std::filesystem::path staging = staging_folder(root, surum.surum);

  auto client = make_download_client(co_await asio::this_coro::executor, client_settings);
  if (!client) co_return transient_error(client.error());
  auto fetched = co_await fetch_file_list(**client, server_base, list_source);
  if (!fetched) co_return fetched.error();

  std::error_code error;
  std::filesystem::create_directories(staging, error);
  if (error) co_return folder_failure(error);

  DeltaPlan plan = plan_delta_update(fetched->list, staging, active.folder, true);

  for (const ReuseEntry& reuse : plan.reuse) {
    const std::filesystem::path target = staging / reuse.path;
    std::filesystem::create_directories(target.parent_path(), error);
    if (error) co_return folder_failure(error);
    if (auto taken = link_or_copy(reuse.source, target); !taken) co_return taken.error();
  }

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
  if (auto downloaded = co_await download_list_files(std::move(jobs), file_retries); !downloaded) {
    co_return downloaded.error();
  }

  if (!std::filesystem::is_regular_file(staging / "index.html", error)) {
    co_return content_error("paket eksik: index.html yok");
  }
  emit_game_progress(app.get(), "aciliyor", 1, 1, 100);

  if (auto written = write_list(staging / installed_list_file, fetched->body); !written) {
    co_return transient_error(written.error());
  }
  auto activated = activate_version(root, surum.surum, staging);
  if (!activated) co_return transient_error(activated.error());
  emit_game_progress(app.get(), "bitti", 1, 1, 100);
  co_return surum.surum;
}

}  // namespace core
