#include "core/install/active_marker.h"

#include "core/install/active_version.h"
#include "core/io_error.h"

namespace core {

base::Result<void> write_active_marker(const std::filesystem::path& root, std::string_view name,
                                       DurableSteps& steps) {
  const std::filesystem::path temp = root / active_version_temp_file;
  const std::filesystem::path marker = root / active_version_file;

  // The rename must not publish a name whose bytes are not on disk yet: after a power cut the
  // marker would be empty, and no version would count as installed.
  if (auto written = steps.write_file_synced(temp, name); !written) {
    return base::with_prefix("surum yazilamadi", written.error());
  }
  if (int error = steps.rename(temp, marker); error != 0) {
    return base::with_prefix("surum yazilamadi", io_error_text(error));
  }
  // The rename itself is an entry of the root: flushed, so a power cut cannot undo it.
  if (auto synced = steps.sync_folder(root); !synced) {
    return base::with_prefix("surum yazilamadi", synced.error());
  }
  return {};
}

}  // namespace core
