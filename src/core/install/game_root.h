// The game root: the per-user folder that holds every installed game version, resolved once
// per process and cached for its whole life (even after a repair deletes the folder).
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "base/result.h"

namespace core {

// Name of the game root inside the application's data folder.
inline constexpr const char* game_root_folder = "oyun";

// Gives the application's per-user data folder, or the resolver's own error text.
using DataDirResolver = std::function<base::Result<std::filesystem::path>()>;

// A set-once cell: empty at first, then holds the first path stored for the rest of its life.
class GameRootCache {
 public:
  std::optional<std::filesystem::path> get() const;
  // Stores `root` unless a value is held already; the held value always stays.
  void set_if_empty(std::filesystem::path root);

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> root_;
};

// The process-wide cache behind game_root(); filled by the asset provider's setup or by the
// first game_root() call, whichever comes first.
GameRootCache& game_root_cache();

// The cached game root, else the resolved data folder joined with "oyun" (then cached).
// Fails with "veri klasoru bulunamadi: {resolver error}".
base::Result<std::filesystem::path> game_root(const DataDirResolver& resolve_data_dir);
base::Result<std::filesystem::path> game_root(GameRootCache& cache,
                                              const DataDirResolver& resolve_data_dir);

}  // namespace core
