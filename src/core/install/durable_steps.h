// The file-system calls of an install and a repair that decide what a crash or a power cut
// leaves behind: the flushes, the renames that publish a folder or the active-version marker,
// the marker's own write, and the deletions that take a version away. They all go through one
// object, so that a test can record their order, refuse one of them as a file system without
// that call would, or end the process between any two of them. The program uses
// system_steps(), which only makes the calls.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace core {

class DurableSteps {
 public:
  virtual ~DurableSteps() = default;

  // Flushes every written byte of the file system that holds `path` (syncfs): one call for a
  // whole tree of new files. Fails with the I/O error text.
  virtual base::Result<void> sync_file_system(const std::filesystem::path& path);
  // Flushes the folder's own entries (names created, renamed or removed in it).
  virtual base::Result<void> sync_folder(const std::filesystem::path& folder);
  // rename(2): 0, or the errno of the failure.
  virtual int rename(const std::filesystem::path& from, const std::filesystem::path& to);
  // Swaps two existing names in one step (renameat2 with RENAME_EXCHANGE): 0, or the errno of
  // the failure; EINVAL or ENOSYS where the file system cannot swap (vfat, exfat, some FUSE
  // and network file systems).
  virtual int exchange(const std::filesystem::path& a, const std::filesystem::path& b);
  // Writes `bytes` as the whole content of `path` and flushes them before it answers.
  virtual base::Result<void> write_file_synced(const std::filesystem::path& path,
                                               std::string_view bytes);
  // Deletes one file; 0, also when there was none, or the errno of the failure.
  virtual int remove_file(const std::filesystem::path& path);
  // Deletes a folder tree with all it holds; 0, also when there was none, or the errno of the
  // first failure.
  virtual int remove_tree(const std::filesystem::path& path);

  // A named point of the install that tests may act at (fill the disk, stop the process); the
  // program does nothing there. "indirme": the room is checked and the downloads start next.
  virtual void checkpoint(std::string_view name);
};

// The calls as the system makes them.
DurableSteps& system_steps();

}  // namespace core
