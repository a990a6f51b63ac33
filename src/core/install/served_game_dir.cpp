#include "core/install/served_game_dir.h"

#include <mutex>
#include <shared_mutex>

namespace core {

namespace {

struct ServedGameDir {
  std::shared_mutex mutex;
  std::optional<std::filesystem::path> folder;  // guarded by mutex
};

ServedGameDir& served_game_dir() {
  static ServedGameDir state;
  return state;
}

}  // namespace

std::optional<std::filesystem::path> get_served_game_dir() {
  auto& state = served_game_dir();
  std::shared_lock lock(state.mutex);
  return state.folder;
}

void set_served_game_dir(std::optional<std::filesystem::path> folder) {
  auto& state = served_game_dir();
  std::optional<std::filesystem::path> old;
  {
    std::unique_lock lock(state.mutex);
    // Moves cannot throw, so no writer can leave the value half-changed.
    old.swap(state.folder);
    state.folder = std::move(folder);
  }
  // The old path is freed outside the lock.
}

}  // namespace core
