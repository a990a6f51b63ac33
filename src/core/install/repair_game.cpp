#include "core/install/repair_game.h"

#include <system_error>

#include "core/install/install_lock.h"
#include "core/io_error.h"
#include "core/install/served_game_dir.h"

namespace core {

base::Result<void> repair_game(GameRootCache& cache, const DataDirResolver& resolve_data_dir) {
  base::Result<std::filesystem::path> root = game_root(cache, resolve_data_dir);
  if (!root) return std::move(root).take_error();
  std::optional<InstallGuard> guard = try_lock_install();
  if (!guard) return base::err(install_busy_text);

  // From here "/index.html" is the launcher page, whether or not the deletion succeeds.
  set_served_game_dir(std::nullopt);

  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(*root, error))) return {};
  std::filesystem::remove_all(*root, error);
  if (error) return base::with_prefix("oyun dosyalari silinemedi", io_error_text(error));
  return {};
}

base::Result<void> repair_game(const DataDirResolver& resolve_data_dir) {
  return repair_game(game_root_cache(), resolve_data_dir);
}

}  // namespace core
