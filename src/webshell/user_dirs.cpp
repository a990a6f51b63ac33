#include "webshell/user_dirs.h"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace webshell {

namespace {

// The XDG base-directory rule: $<variable> when it is an absolute path (a relative one is invalid
// by the convention and ignored), otherwise `fallback` inside the home folder ($HOME, or the
// password database's when HOME is unset).
base::Result<std::filesystem::path> xdg_base_dir(const char* variable,
                                                 const std::filesystem::path& fallback) {
  if (const char* xdg = std::getenv(variable); xdg && *xdg == '/')
    return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    const passwd* entry = getpwuid(getuid());
    home = entry ? entry->pw_dir : nullptr;
  }
  if (!home || !*home)
    return base::err(std::string("no home folder: neither ") + variable + " nor HOME is set");
  return std::filesystem::path(home) / fallback;
}

}  // namespace

base::Result<std::filesystem::path> user_data_dir() {
  return xdg_base_dir("XDG_DATA_HOME", std::filesystem::path(".local") / "share");
}

base::Result<std::filesystem::path> user_config_dir() {
  return xdg_base_dir("XDG_CONFIG_HOME", ".config");
}

base::Result<std::filesystem::path> user_cache_dir() {
  return xdg_base_dir("XDG_CACHE_HOME", ".cache");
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
