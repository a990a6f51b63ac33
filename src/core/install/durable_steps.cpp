/*
 * Carries out the file steps of an install and reports failures as returned values. Steps
 * answering an int give 0 or an error number, which lets activate_version tell an unsupported
 * exchange from other failures.
 */
#include "core/install/durable_steps.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <system_error>

#include "base/file_io.h"

namespace core {

base::Result<void> DurableSteps::sync_file_system(const std::filesystem::path& path) {
  return base::sync_file_system(path);
}

base::Result<void> DurableSteps::sync_folder(const std::filesystem::path& folder) {
  return base::sync_folder(folder);
}

int DurableSteps::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int DurableSteps::exchange(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Both names must exist, or the call fails with ENOENT.
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

base::Result<void> DurableSteps::write_file_synced(const std::filesystem::path& path,
                                                   std::string_view bytes) {
  return base::write_whole_file(path, bytes, true);
}

int DurableSteps::remove_file(const std::filesystem::path& path) {
  std::error_code error;
  // The error_code overload reports a failure without throwing and leaves the code at 0 when the
  // path does not exist.
  std::filesystem::remove(path, error);
  return error.value();
}

int DurableSteps::remove_tree(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  return error.value();
}

void DurableSteps::checkpoint(std::string_view) {}

DurableSteps& system_steps() {
  // Built on the first call, once even when threads race, and shared by every caller afterwards.
  static DurableSteps steps;
  return steps;
}

}  // namespace core
