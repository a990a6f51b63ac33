#include "core/install/activation.h"

#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "core/install/active_marker.h"
#include "core/io_error.h"
#include "core/install/package_join.h"
#include "core/install/served_game_dir.h"

namespace core {
namespace {

bool is_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// A folder itself, not a link to one: deleting through a link could reach outside the root.
bool is_real_folder(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(std::filesystem::symlink_status(path, error));
}

void remove_tree(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

void remove_file(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

std::vector<std::filesystem::path> list_folders(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> folders;
  std::error_code error;
  std::filesystem::directory_iterator it(root, error);
  if (error) return folders;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    if (is_real_folder(it->path())) folders.push_back(it->path());
  }
  return folders;
}

std::filesystem::path staging_folder(const std::filesystem::path& root, std::string_view name) {
  return root / (std::string(name) + ".aciliyor");
}

base::Result<void> place_staged_version(const std::filesystem::path& package,
                                        const std::filesystem::path& staging,
                                        const std::filesystem::path& version_folder) {
  remove_file(package);
  if (!is_file(staging / "index.html")) {
    remove_tree(staging);
    return base::err("paket eksik: index.html yok");
  }
  std::error_code error;
  std::filesystem::rename(staging, version_folder, error);
  if (error) return base::with_prefix("paket yerlestirilemedi", io_error_text(error));
  return {};
}

base::Result<std::filesystem::path> activate_version(const std::filesystem::path& root,
                                                     std::string_view name,
                                                     const std::filesystem::path& staging) {
  const std::filesystem::path target = root / std::string(name);
  const bool target_is_staging = target == staging;

  std::error_code error;
  if (!target_is_staging &&
      std::filesystem::exists(std::filesystem::symlink_status(target, error))) {
    remove_tree(target);
  }
  if (!target_is_staging) {
    std::filesystem::rename(staging, target, error);
    if (error) return base::with_prefix("paket yerlestirilemedi", io_error_text(error));
  }
  if (auto marked = write_active_marker(root, name); !marked) return std::move(marked).take_error();
  set_served_game_dir(target);

  // Old versions, other staging folders and anything else: only the active version stays.
  // Files of the new version that are hard links into an old folder keep their content.
  for (const std::filesystem::path& folder : list_folders(root)) {
    if (folder != target) remove_tree(folder);
  }
  delete_package_leftovers(root);
  return target;
}

void delete_package_leftovers(const std::filesystem::path& root) {
  remove_file(root / package_file);
  remove_file(package_identity_path(root));
  delete_part_files(root);
}

}  // namespace core
