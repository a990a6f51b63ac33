/*
 * Resolves the game root on first use and answers later calls from a cache guarded by a mutex. get
 * and set_if_empty each take the lock by themselves, so it is not held while the resolver runs.
 */
#include "core/install/game_root.h"

namespace core {

std::optional<std::filesystem::path> GameRootCache::get() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so callers never touch the guarded value.
  return root_;
}

void GameRootCache::set_if_empty(std::filesystem::path root) {
  std::lock_guard lock(mutex_);
  if (!root_) root_ = std::move(root);
}

GameRootCache& game_root_cache() {
  static GameRootCache cache;
  return cache;
}

base::Result<std::filesystem::path> game_root(const DataDirResolver& resolve_data_dir) {
  return game_root(game_root_cache(), resolve_data_dir);
}

base::Result<std::filesystem::path> game_root(GameRootCache& cache,
                                              const DataDirResolver& resolve_data_dir) {
  if (auto cached = cache.get()) return std::move(*cached);
  auto data_dir = resolve_data_dir();
  // A failure is not cached; the next call asks the resolver again.
  if (!data_dir) return base::with_prefix("veri klasoru bulunamadi", data_dir.error());
  auto root = *data_dir / game_root_folder;
  // Concurrent first calls may each get here; the first store wins and all are equal.
  cache.set_if_empty(root);
  return root;
}

}  // namespace core
