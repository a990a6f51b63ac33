#include "core/install/activation.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "base/file_io.h"
#include "core/install/active_marker.h"
#include "core/install/package_parts.h"
#include "core/install/served_game_dir.h"
#include "core/io_error.h"

namespace core {
namespace {

bool is_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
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

std::vector<std::filesystem::path> list_folders(const std::filesystem::path& root,
                                                ReadFolderEntry read) {
  // Failed reads in a row after which the folder counts as unreadable: readdir may keep
  // failing at the same place, and the listing must end.
  constexpr int failures_in_a_row = 16;
  std::vector<std::filesystem::path> folders;
  base::UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return folders;
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return folders;
  fd.release();  // the DIR owns it now
  int failures = 0;
  for (;;) {
    errno = 0;
    const struct dirent* entry = read(dir);
    if (entry == nullptr) {
      if (errno == 0 || ++failures >= failures_in_a_row) break;
      continue;  // this entry is lost; the ones after it still count
    }
    failures = 0;
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    bool folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      folder = ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISDIR(info.st_mode);
    }
    if (folder) folders.push_back(root / std::string(name));
  }
  ::closedir(dir);
  return folders;
}

std::filesystem::path staging_folder(const std::filesystem::path& root, std::string_view name) {
  return root / (std::string(name) + ".aciliyor");
}

base::Result<void> require_entry_page(const std::filesystem::path& root,
                                      const std::filesystem::path& staging) {
  if (is_file(staging / "index.html")) return {};
  remove_tree(staging);
  delete_package_leftovers(root);
  return base::err("paket eksik: index.html yok");
}

base::Result<std::filesystem::path> activate_version(const std::filesystem::path& root,
                                                     std::string_view name,
                                                     const std::filesystem::path& staging,
                                                     DurableSteps& steps) {
  const std::filesystem::path target = root / std::string(name);
  const bool target_is_staging = target == staging;
  auto placement_failure = [](const std::string& cause) {
    return base::with_prefix("paket yerlestirilemedi", cause);
  };

  // What the marker is about to publish reaches the disk first: every file written or
  // linked into the staging folder, in one flush of the file system instead of one per file.
  if (auto synced = steps.sync_file_system(staging); !synced) {
    if (!target_is_staging) steps.remove_tree(staging);
    return placement_failure(synced.error());
  }
  if (!target_is_staging) {
    std::error_code error;
    const auto kind = std::filesystem::symlink_status(target, error).type();
    bool swapped = false;
    if (kind == std::filesystem::file_type::directory) {
      // A folder of that name may be the version being served (a reinstall): the two folders
      // trade places in one step, so that name never stands empty, and the old content,
      // now under the staging name, is deleted below with the other folders.
      const int swap_error = steps.exchange(staging, target);
      swapped = swap_error == 0;
      if (!swapped && swap_error != EINVAL && swap_error != ENOSYS) {
        return placement_failure(io_error_text(swap_error));
      }
      if (!swapped) {
        // A file system that cannot swap: the old folder steps aside before the new one comes
        // in, so that it is never gone before its replacement stands ready beside it. A
        // crash between the two renames leaves no version served and both whole; the next
        // install starts over from them. The old one goes below with the other folders.
        const std::filesystem::path aside = root / (std::string(name) + ".eski");
        steps.remove_tree(aside);  // a leftover of an earlier attempt, never served
        if (int moved = steps.rename(target, aside); moved != 0) {
          return placement_failure(io_error_text(moved));
        }
      }
    } else if (kind != std::filesystem::file_type::not_found) {
      steps.remove_tree(target);  // a file or link of that name is no version
    }
    if (!swapped) {
      if (int moved = steps.rename(staging, target); moved != 0) {
        return placement_failure(io_error_text(moved));
      }
    }
    if (auto synced = steps.sync_folder(root); !synced) return placement_failure(synced.error());
  }
  if (auto marked = write_active_marker(root, name, steps); !marked) {
    return std::move(marked).take_error();
  }
  set_served_game_dir(target);

  // Old versions, other staging folders and anything else: only the active version stays.
  // Files of the new version that are hard links into an old folder keep their content.
  for (const std::filesystem::path& folder : list_folders(root)) {
    if (folder != target) steps.remove_tree(folder);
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
