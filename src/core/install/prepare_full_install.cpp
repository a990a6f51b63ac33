#include "core/install/prepare_full_install.h"

#include <optional>
#include <system_error>

#include "core/install/activation.h"
#include "core/install/active_version.h"
#include "core/install/served_game_dir.h"

namespace core {

void prepare_full_install(const std::filesystem::path& root) {
  set_served_game_dir(std::nullopt);
  std::error_code ignored;
  std::filesystem::remove(root / active_version_file, ignored);
  const std::filesystem::path data = root.parent_path();
  std::filesystem::remove_all(data / "medya", ignored);
  std::filesystem::remove(data / "medya-paketi.indiriliyor", ignored);
  for (const std::filesystem::path& folder : list_folders(root)) {
    std::filesystem::remove_all(folder, ignored);
  }
}

}  // namespace core
