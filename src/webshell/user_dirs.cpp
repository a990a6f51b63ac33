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

}  // namespace webshell
