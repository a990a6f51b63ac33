#include "webshell/user_dirs.h"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace webshell {

base::Result<std::filesystem::path> user_data_dir() {
  // A relative XDG_DATA_HOME is invalid by the convention and is ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
    return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    const passwd* entry = getpwuid(getuid());
    home = entry ? entry->pw_dir : nullptr;
  }
  if (!home || !*home) return base::err("no home folder: neither XDG_DATA_HOME nor HOME is set");
  return std::filesystem::path(home) / ".local" / "share";
}

std::optional<std::filesystem::path> user_desktop_dir() {
  // GLib falls back to the home folder's "Desktop" itself when nothing is configured.
  const char* desktop = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
  if (!desktop || !*desktop) return std::nullopt;
  return std::filesystem::path(desktop);
}

base::Result<std::filesystem::path> user_media_dir(MediaDir kind) {
  const bool pictures = kind == MediaDir::pictures;
  // Unlike the desktop, GLib answers nothing for these when the configuration lacks them.
  const char* dir =
      g_get_user_special_dir(pictures ? G_USER_DIRECTORY_PICTURES : G_USER_DIRECTORY_VIDEOS);
  if (dir && *dir) return std::filesystem::path(dir);
  const char* home = g_get_home_dir();
  if (home && home[0] == '/' && home[1] != '\0')
    return std::filesystem::path(home) / (pictures ? "Pictures" : "Videos");
  return base::err("unknown path");
}

}  // namespace webshell
