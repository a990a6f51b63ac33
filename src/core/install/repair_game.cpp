#include "core/install/repair_game.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <system_error>

#include "core/install/activation.h"
#include "core/install/active_marker.h"
#include "core/install/active_version.h"
#include "core/install/install_lock.h"
#include "core/install/served_game_dir.h"
#include "core/io_error.h"

namespace core {
namespace {

namespace fs = std::filesystem;

// Held while trash is made or deleted: the clean-up at start runs without the install lock (an
// install must not be refused meanwhile), and it must not delete a repair's trash under it.
std::mutex& trash_mutex() {
  static std::mutex mutex;
  return mutex;
}

base::Error removal_failure(const std::string& cause) {
  return base::with_prefix("oyun dosyalari silinemedi", cause);
}

// A trash name beside the game root that no other repair took.
fs::path trash_name(const fs::path& root) {
  std::random_device random;
  char suffix[9];
  std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
  return root.parent_path() / (std::string(repair_trash_prefix) + suffix);
}

// Moves the root aside; 0 or the errno of the rename. A trash name that is taken (a leftover
// of a repair cut short) is not reused.
int move_to_trash(const fs::path& root, fs::path& trash, DurableSteps& steps) {
  int error = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    trash = trash_name(root);
    error = steps.rename(root, trash);
    if (error != EEXIST && error != ENOTEMPTY) return error;
  }
  return error;
}

}  // namespace

base::Result<void> repair_game(GameRootCache& cache, const DataDirResolver& resolve_data_dir,
                               DurableSteps& steps) {
  base::Result<fs::path> root = game_root(cache, resolve_data_dir);
  if (!root) return std::move(root).take_error();
  std::optional<InstallGuard> guard = try_lock_install();
  if (!guard) return base::err(install_busy_text);

  // From here "/index.html" is the launcher page, whether or not the deletion succeeds.
  set_served_game_dir(std::nullopt);

  const fs::path data = root->parent_path();
  std::error_code error;
  if (!fs::exists(fs::symlink_status(*root, error))) {
    remove_repair_leftovers(data, steps);
    return {};
  }

  {
    std::lock_guard trash_lock(trash_mutex());
    fs::path trash;
    if (move_to_trash(*root, trash, steps) == 0) {
      // Until the rename is on disk, a power cut could bring the root back: nothing of it is
      // deleted before that, so what comes back is whole.
      if (auto synced = steps.sync_folder(data); !synced) return removal_failure(synced.error());
      if (int removed = steps.remove_tree(trash); removed != 0) {
        return removal_failure(io_error_text(removed));
      }
      return {};
    }
  }

  // The root stays where it is: nothing may count as installed before its files go.
  for (const char* marker : {active_version_file, active_version_temp_file}) {
    if (int removed = steps.remove_file(*root / marker); removed != 0) {
      return removal_failure(io_error_text(removed));
    }
  }
  if (auto synced = steps.sync_folder(*root); !synced) return removal_failure(synced.error());
  if (int removed = steps.remove_tree(*root); removed != 0) {
    return removal_failure(io_error_text(removed));
  }
  return {};
}

base::Result<void> repair_game(const DataDirResolver& resolve_data_dir) {
  return repair_game(game_root_cache(), resolve_data_dir);
}

void remove_repair_leftovers(const fs::path& data_dir, DurableSteps& steps) {
  std::lock_guard trash_lock(trash_mutex());
  bool synced = false;
  for (const fs::path& folder : list_folders(data_dir)) {
    if (!folder.filename().string().starts_with(repair_trash_prefix)) continue;
    if (!synced) {
      // The rename that made the trash may still be in memory only (the program restarted,
      // the machine did not): on disk first, or a power cut could bring back a root whose
      // files are half gone.
      if (!steps.sync_folder(data_dir)) return;
      synced = true;
    }
    steps.remove_tree(folder);
  }
}

}  // namespace core
