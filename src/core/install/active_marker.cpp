#include "core/install/active_marker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return marker_failure(errno);
  const char* data = name.data();
  std::size_t left = name.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return marker_failure(error);
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  // The rename must not publish a name whose bytes are not on disk yet: after a power cut the
  // marker would be empty, and no version would count as installed.
  int sync_error = ::fsync(fd) == 0 ? 0 : errno;
  int close_error = ::close(fd) == 0 ? 0 : errno;
  if (sync_error != 0) return marker_failure(sync_error);
  if (close_error != 0) return marker_failure(close_error);
  if (std::rename(temp.c_str(), marker.c_str()) != 0) return marker_failure(errno);
  return {};
}

}  // namespace core
