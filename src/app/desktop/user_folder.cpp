#include "app/desktop/user_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <memory>
#include <system_error>

#include "core/io_error.h"

namespace app {

namespace fs = std::filesystem;

base::Result<fs::path> make_quillmarrow_folder(UserFolder kind) {
  auto base_folder = webshell::user_media_dir(kind);
  if (!base_folder) return base::with_prefix("klasor bulunamadi", base_folder.error());
  fs::path folder = *base_folder / user_subfolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return base::with_prefix("klasor acilamadi", core::io_error_text(ec));
  return folder;
}

base::Result<void> write_whole_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return base::with_prefix("yazilamadi", core::io_error_text(errno));
  const std::uint8_t* at = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t wrote = ::write(fd, at, left);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) {
      const int error = errno;
      ::close(fd);
      return base::with_prefix("yazilamadi", core::io_error_text(error));
    }
    at += wrote;
    left -= static_cast<std::size_t>(wrote);
  }
  // close reports the errors of a delayed write-back (a full disk on some file systems).
  if (::close(fd) != 0) return base::with_prefix("yazilamadi", core::io_error_text(errno));
  return {};
}

std::string path_text(const fs::path& path) {
  std::unique_ptr<gchar, decltype(&g_free)> text(g_filename_display_name(path.c_str()), g_free);
  return text ? std::string(text.get()) : std::string();
}

}  // namespace app
