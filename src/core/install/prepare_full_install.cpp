/*
 * Deletes earlier content with best-effort steps, each going ahead even if the one before failed.
 */
#include "core/install/prepare_full_install.h"

#include <system_error>

#include "core/install/activation.h"

namespace core {

void prepare_full_install(const std::filesystem::path& root,
                          const std::optional<std::filesystem::path>& keep) {
  std::error_code ignored;
  const std::filesystem::path data = root.parent_path();
  std::filesystem::remove_all(data / "medya", ignored);
  std::filesystem::remove(data / "medya-paketi.indiriliyor", ignored);
  for (const std::filesystem::path& folder : list_folders(root)) {
    // Compares paths as written, without asking the file system, so `keep` must be spelled as
    // list_folders spells it.
    if (keep && folder == *keep) continue;
    std::filesystem::remove_all(folder, ignored);
  }
}

}  // namespace core
