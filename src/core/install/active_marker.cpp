#include "core/install/active_marker.h"

#include <cerrno>
#include <cstdio>

#include "base/file_io.h"
#include "core/install/active_version.h"
#include "core/io_error.h"

namespace core {
namespace {

base::Error marker_failure(int errno_value) {
  return base::with_prefix("surum yazilamadi", io_error_text(errno_value));
}

}  // namespace

base::Result<void> write_active_marker(const std::filesystem::path& root, std::string_view name) {
  const std::filesystem::path temp = root / active_version_temp_file;
  const std::filesystem::path marker = root / active_version_file;

  // The rename must not publish a name whose bytes are not on disk yet: after a power cut the
  // marker would be empty, and no version would count as installed.
  if (auto written = base::write_whole_file(temp, name, true); !written) {
    return base::with_prefix("surum yazilamadi", written.error());
  }
  if (std::rename(temp.c_str(), marker.c_str()) != 0) return marker_failure(errno);
  // The rename itself is an entry of the root: flushed, so a power cut cannot undo it.
  if (auto synced = base::sync_folder(root); !synced) {
    return base::with_prefix("surum yazilamadi", synced.error());
  }
  return {};
}

}  // namespace core
