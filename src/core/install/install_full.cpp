#include "core/install/install_full.h"

// g++ 12 reports -Wmismatched-new-delete for asio's coroutine frame of a long coroutine that
// awaits run_blocking (GCC bug 109224, a false positive: asio's frame has matching operator
// new and delete). Remove once the project builds with a g++ that has the fix.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fstream>
#include <system_error>
#include <utility>

#include "base/runtime.h"
#include "core/install/activation.h"
#include "core/install/active_marker.h"
#include "core/list/delta_plan.h"
#include "core/download/package_download.h"
#include "core/download/part_range.h"
#include "core/download/shared_download_state.h"
#include "core/list/file_list_fetch.h"
#include "core/game_progress.h"
#include "core/install/package_join.h"
#include "core/install/prepare_full_install.h"
#include "core/install/served_game_dir.h"
#include "core/manifest/signed_texts.h"
#include "core/install/unpack_package.h"

namespace core {
namespace {

// Keeps the version's file list beside it for the next changed-file update. Any failure
// only leaves the version without a list: the next update then hashes or downloads.
asio::awaitable<void> keep_file_list(ClientSettings client_settings, std::string server_base,
                                     ListSource source, std::filesystem::path version_folder) {
  auto client = make_download_client(co_await asio::this_coro::executor, client_settings);
  if (!client) co_return;
  auto fetched = co_await fetch_file_list(**client, server_base, source);
  if (!fetched) co_return;
  std::ofstream out(version_folder / installed_list_file, std::ios::binary | std::ios::trunc);
  out.write(fetched->body.data(), static_cast<std::streamsize>(fetched->body.size()));
  out.close();
  // A list cut short would make the next update download everything or, worse, trust it.
  if (!out) {
    std::error_code ignored;
    std::filesystem::remove(version_folder / installed_list_file, ignored);
  }
}

}  // namespace

std::string package_address(const std::string& adres, const std::string& server_base) {
  if (adres.size() >= 4 && adres.compare(0, 4, "http") == 0) return adres;
  return server_base + adres;
}

asio::awaitable<base::Result<std::string>> install_full(std::shared_ptr<EventSink> app,
                                                        ClientSettings client_settings,
                                                        std::string server_base,
                                                        std::filesystem::path root, Surum surum,
                                                        std::optional<ListSource> list_source,
                                                        RetrySchedule part_retries) {
  const std::filesystem::path package = root / package_file;
  const std::vector<PartRange> ranges = split_into_parts(surum.boyut);
  std::error_code ignored;

  std::filesystem::remove(package, ignored);
  if (auto kept = keep_parts_of_package(root, surum.sha256); !kept) {
    co_return std::move(kept).take_error();
  }
  const std::uint64_t held = count_part_bytes(ranges, root);
  const std::string url = package_address(surum.adres, server_base);
  auto state = make_download_state(surum.hiz_siniri, surum.boyut, held, app);

  auto client = make_download_client(co_await asio::this_coro::executor, client_settings);
  if (!client) co_return std::move(client).take_error();
  if (auto downloaded = co_await download_parts(*client, url, root, ranges, state, part_retries);
      !downloaded) {
    co_return std::move(downloaded).take_error();
  }

  // Joining and unpacking are long file work: they run on the pool for blocking work.
  auto join = [&] { return join_parts(root, ranges.size(), package); };
  auto joined = co_await base::run_blocking(join);
  if (!joined) co_return std::move(joined).take_error();
  delete_part_files(root);
  if (joined->bytes != surum.boyut || joined->sha256 != ascii_lower(surum.sha256)) {
    std::filesystem::remove(package, ignored);
    std::filesystem::remove(package_identity_path(root), ignored);
    co_return base::err("paket bozuk indi (" + std::to_string(joined->bytes) + "/" +
                        std::to_string(surum.boyut) + " bayt), tekrar dene");
  }
  std::filesystem::remove(package_identity_path(root), ignored);

  const std::filesystem::path version_folder = root / surum.surum;
  const std::filesystem::path staging = staging_folder(root, surum.surum);
  auto unpack = [&]() -> base::Result<void> {
    prepare_full_install(root);
    if (auto unpacked = unpack_package(app.get(), package, staging); !unpacked) return unpacked;
    return place_staged_version(package, staging, version_folder);
  };
  auto placed = co_await base::run_blocking(unpack);
  if (!placed) co_return std::move(placed).take_error();

  if (list_source) {
    co_await keep_file_list(client_settings, server_base, *list_source, version_folder);
  }

  if (auto marked = write_active_marker(root, surum.surum); !marked) {
    co_return std::move(marked).take_error();
  }
  set_served_game_dir(version_folder);
  emit_game_progress(app.get(), "bitti", surum.boyut, surum.boyut, 100);
  co_return surum.surum;
}

}  // namespace core
