#include "core/game_status.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <asio/this_coro.hpp>

#include "base/runtime.h"
#include "core/install/active_version.h"
#include "core/install/partial_download.h"
#include "core/list/delta_plan.h"
#include "core/list/file_list_fetch.h"
#include "core/list/list_source.h"
#include "core/manifest/version_name.h"

namespace core {
namespace {

namespace fs = std::filesystem;

// The bytes a changed-file update from `active` would download, or none when the list
// cannot be used or fetched for any reason. Every failure here is dropped on purpose: the
// status then reports the full package, and the install decides for itself.
asio::awaitable<std::optional<std::uint64_t>> delta_download_bytes(
    const GameStatusSettings& settings, const fs::path& root, const ActiveVersion& active,
    const Surum& surum) {
  auto source = verified_list_source(surum, settings.manifest.public_key);
  if (!source) co_return std::nullopt;

  auto client = make_download_client(settings.client);
  if (!client) co_return std::nullopt;
  // Read again after the manifest fetch stored it: a concurrent command may have changed it.
  const std::string base = get_server_base(settings.manifest);
  auto fetched = co_await fetch_file_list(**client, base, *source);
  if (!fetched) co_return std::nullopt;
  if (!valid_version_name(surum.surum)) co_return std::nullopt;

  // Lengths only: the status must stay fast on a large installation. Still a stat per listed
  // file and a parse of the installed list: work for the pool for blocking work, not for the
  // threads that run every command.
  auto planning = [list = std::move(fetched->list), staging = root / (surum.surum + ".aciliyor"),
                   installed = active.folder] {
    return plan_delta_update(list, staging, installed, false).download_bytes;
  };
  co_return co_await base::run_blocking(std::move(planning));
}

}  // namespace

asio::awaitable<GameStatus> oyun_durumu(GameStatusSettings settings) {
  GameStatus status;

  auto root_result = settings.root_cache
                         ? game_root(*settings.root_cache, settings.resolve_data_dir)
                         : game_root(settings.resolve_data_dir);
  std::optional<fs::path> root;
  if (root_result) root = std::move(root_result).value();

  std::optional<ActiveVersion> active;
  if (root) active = read_active_version(*root);
  if (active) {
    status.kurulu = true;
    status.yerel_surum = active->name;
  }

  const std::uint64_t t = manifest_time();
  auto client = make_download_client(settings.client);
  if (!client) {
    status.hata = client.error();
    co_return status;
  }
  auto fetched = co_await fetch_manifest(**client, settings.manifest, t);
  if (!fetched) {
    status.hata = fetched.error();
    co_return status;
  }
  Surum& surum = fetched->surum;

  std::optional<std::uint64_t> delta_bytes;
  if (root && active && active->name != surum.surum) {
    delta_bytes = co_await delta_download_bytes(settings, *root, *active, surum);
  }

  status.hazir = active && active->name == surum.surum;
  status.uzak_surum = surum.surum;
  if (delta_bytes) {
    status.boyut = *delta_bytes;
    status.yarim = 0;
  } else {
    status.boyut = surum.boyut;
    // Also computed when the game is current or nothing is installed.
    status.yarim = root ? partial_download_size(*root, surum) : 0;
  }
  status.kabuk = std::move(surum.kabuk);
  status.notlar = std::move(surum.notlar);
  co_return status;
}

}  // namespace core
