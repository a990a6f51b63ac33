/*
 * Finds the user's pictures or videos folder, creates a subfolder inside it, and saves a byte
 * buffer to a file. The folder lookup feeds the folder creation; the writer creates no folders, so
 * the parent of its target must exist first. No state is kept between calls.
 */
#include "app/user_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <memory>
#include <system_error>

#include "core/io_error.h"

namespace app {

namespace fs = std::filesystem;

base::Result<fs::path> user_folder_path(UserFolder kind) {
  const bool pictures = kind == UserFolder::pictures;
  const char* dir =
      g_get_user_special_dir(pictures ? G_USER_DIRECTORY_PICTURES : G_USER_DIRECTORY_VIDEOS);
  if (dir && *dir) return fs::path(dir);
  // GLib answers its own guess ("/" or a passwd entry) when it finds no home; only a real
  // absolute path counts.
  const char* home = g_get_home_dir();
  // A home of "/" fails the last check and ends in the error below, while "/home/ada" gives
  // "/home/ada/Pictures" for pictures.
  if (home && home[0] == '/' && home[1] != '\0')
    return fs::path(home) / (pictures ? "Pictures" : "Videos");
  return base::err("unknown path");
}

base::Result<fs::path> make_quillmarrow_folder(UserFolder kind) {
  auto base_folder = user_folder_path(kind);
  if (!base_folder) return base::with_prefix("klasor bulunamadi", base_folder.error());
  fs::path folder = *base_folder / user_subfolder;
  std::error_code ec;
  // Missing parents are created too, and a folder that already exists is no error, so repeated
  // calls succeed.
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
      // close may overwrite errno, so the write's error is saved first.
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
  // For showing only: bytes that do not convert to UTF-8 are replaced, so this text may not open
  // the file.
  std::unique_ptr<gchar, decltype(&g_free)> text(g_filename_display_name(path.c_str()), g_free);
  return text ? std::string(text.get()) : std::string();
}

}  // namespace app
