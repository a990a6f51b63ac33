#include "core/install/install_game.h"

// g++ 12: see the note on -Wmismatched-new-delete in install_full.cpp.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>

#include "base/runtime.h"
#include "core/game_progress.h"
#include "core/install/activation.h"
#include "core/install/active_version.h"
#include "core/install/install_delta.h"
#include "core/install/install_full.h"
#include "core/install/install_lock.h"
#include "core/install/repair_game.h"
#include "core/io_error.h"
#include "core/list/list_source.h"
#include "core/manifest/version_name.h"

namespace core {
namespace {

// The install itself, holding `guard` until its frame is gone.
asio::awaitable<base::Result<std::string>> run_install(InstallSettings settings,
                                                       InstallGuard guard) {
  std::shared_ptr<DurableSteps> steps = settings.steps;
  if (!steps) steps = std::shared_ptr<DurableSteps>(&system_steps(), [](DurableSteps*) {});

  const std::uint64_t t = manifest_time();
  auto client = make_download_client(settings.client);
  if (!client) co_return std::move(client).take_error();
  auto fetched = co_await fetch_manifest(**client, settings.manifest, t);
  if (!fetched) co_return std::move(fetched).take_error();
  Surum surum = std::move(fetched->surum);
  if (!valid_version_name(surum.surum)) co_return base::err("gecersiz surum adi");

  auto root = settings.root_cache != nullptr
                  ? game_root(*settings.root_cache, settings.resolve_data_dir)
                  : game_root(settings.resolve_data_dir);
  if (!root) co_return std::move(root).take_error();
  std::error_code error;
  std::filesystem::create_directories(*root, error);
  if (error) co_return base::with_prefix("klasor acilamadi", io_error_text(error));
  // A repair cut short left the old game root beside this one, out of use: its room is
  // wanted now.
  auto remove_leftovers = [guard, steps, data = root->parent_path()] {
    remove_repair_leftovers(data, *steps);
  };
  co_await base::run_blocking(std::move(remove_leftovers));

  std::optional<ActiveVersion> active = read_active_version(*root);
  std::optional<ListSource> list_source = verified_list_source(surum, settings.manifest.public_key);

  if (active && list_source && active->name != surum.surum) {
    std::string base = get_server_base(settings.manifest);
    auto delta =
        co_await install_delta(guard, steps, settings.app, settings.client, std::move(base), *root,
                               surum, *active, *list_source, settings.file_retries);
    if (delta) co_return std::move(delta.value());
    if (delta.kind() == DeltaErrorKind::Transient) co_return base::err(delta.message());
    // A staging folder of thousands of files: removed on the pool for blocking work.
    auto remove_staging = [guard, staging = staging_folder(*root, surum.surum)] {
      std::error_code ignored;
      std::filesystem::remove_all(staging, ignored);
    };
    if (delta.kind() == DeltaErrorKind::OutOfRoom) {
      // The full package would need more room still. The disk gets back what the staging
      // folder took, so it is not left full.
      co_await base::run_blocking(std::move(remove_staging));
      co_return base::err(delta.message());
    }
    std::fprintf(stderr, "[oyun] fark indirme olmadi, tam paket: %s\n", delta.message().c_str());
    co_await base::run_blocking(std::move(remove_staging));
  }
  std::string base = get_server_base(settings.manifest);
  co_return co_await install_full(guard, steps, settings.app, settings.client, std::move(base),
                                  *root, std::move(surum), std::move(list_source),
                                  settings.part_retries);
}

}  // namespace

asio::awaitable<base::Result<std::string>> oyun_indir(InstallSettings settings) {
  std::optional<InstallGuard> guard = try_lock_install();
  if (!guard) co_return base::err(install_busy_text);
  std::shared_ptr<EventSink> app = settings.app;
  base::Result<std::string> result = base::err(std::string());
  {
    asio::awaitable<base::Result<std::string>> install =
        run_install(std::move(settings), std::move(*guard));
    guard.reset();
    result = co_await std::move(install);
  }
  // The install's frame, and with it the last share of the lock, is gone: a page that is told
  // now and starts an install of its own is not refused.
  emit_game_progress(app.get(), install_ended_phase, 0, 0, 0);
  co_return result;
}

}  // namespace core
