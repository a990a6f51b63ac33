/*
 * Turns a symbolic folder name from a page or configuration into a path, or into an error.
 * base_directory tests the name against one branch after another, asking GLib, the environment,
 * /proc or the user_dirs helpers for the folder. The small helpers here share one failure,
 * "unknown path", and below hands it on, so nested lookups need no checks of their own. Folders
 * belonging to the application are built from the identifier the caller passes.
 */
#include "webshell/plugins/path/base_directory.h"

#include <glib.h>
#include <unistd.h>

#include <cstdlib>

#include "webshell/app.h"
#include "webshell/user_dirs.h"

namespace webshell {

namespace {

using Folder = base::Result<std::filesystem::path>;

Folder unknown() { return base::err("unknown path"); }

// GLib returns null for a folder the user has not configured; the slash test also turns away empty
// and relative paths.
Folder special(GUserDirectory kind) {
  const char* dir = g_get_user_special_dir(kind);
  if (dir && dir[0] == '/') return std::filesystem::path(dir);
  return unknown();
}

Folder absolute_variable(const char* variable) {
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') return std::filesystem::path(value);
  return unknown();
}

Folder home() {
  const char* dir = g_get_home_dir();
  if (dir && dir[0] == '/') return std::filesystem::path(dir);
  return unknown();
}

// The link's target names the running binary, so /opt/tool/bin/tool gives /opt/tool/bin. The
// error_code overload reports failure without throwing.
Folder executable_folder() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || program.empty()) return unknown();
  return program.parent_path();
}

// An error in `base` is returned unchanged. `name` must be relative, because operator/ drops the
// base when its right side is absolute.
Folder below(Folder base, std::string_view name) {
  if (!base) return base;
  return *base / std::string(name);
}

}  // namespace

// These names are listed in the error for an unknown folder, so a branch added to or removed from
// base_directory needs the same change here.
const std::vector<std::string_view>& base_directory_names() {
  static const std::vector<std::string_view> names{
      "audio",      "cache",   "config",       "data",     "localData", "document",
      "download",   "picture", "public",       "video",    "resource",  "temp",
      "appConfig",  "appData", "appLocalData", "appCache", "appLog",    "desktop",
      "executable", "font",    "home",         "runtime",  "template"};
  return names;
}

base::Result<std::filesystem::path> base_directory(std::string_view name,
                                                   std::string_view identifier) {
  if (name == "audio") return special(G_USER_DIRECTORY_MUSIC);
  if (name == "cache") return user_cache_dir();
  if (name == "config") return user_config_dir();
  if (name == "data" || name == "localData") return user_data_dir();
  if (name == "document") return special(G_USER_DIRECTORY_DOCUMENTS);
  if (name == "download") return special(G_USER_DIRECTORY_DOWNLOAD);
  if (name == "picture") return user_media_dir(MediaDir::pictures);
  if (name == "public") return special(G_USER_DIRECTORY_PUBLIC_SHARE);
  if (name == "video") return user_media_dir(MediaDir::videos);
  if (name == "template") return special(G_USER_DIRECTORY_TEMPLATES);
  if (name == "desktop") {
    if (auto desktop = user_desktop_dir()) return *desktop;
    return unknown();
  }
  // The program's own files sit beside its executable.
  if (name == "resource") return executable_folder();
  if (name == "temp") return std::filesystem::path(g_get_tmp_dir());
  if (name == "home") return home();
  if (name == "runtime") return absolute_variable("XDG_RUNTIME_DIR");
  if (name == "font") return below(user_data_dir(), "fonts");
  if (name == "executable") {
    // An unset or relative XDG_BIN_HOME falls through to .local/bin under the home folder.
    if (auto bin = absolute_variable("XDG_BIN_HOME")) return bin;
    return below(below(home(), ".local"), "bin");
  }
  if (name == "appData" || name == "appLocalData") return app_data_dir_for(identifier);
  if (name == "appConfig") return below(user_config_dir(), identifier);
  if (name == "appCache") return below(user_cache_dir(), identifier);
  if (name == "appLog") return below(app_data_dir_for(identifier), "logs");
  std::string text = "unknown folder `" + std::string(name) + "`, expected one of ";
  for (const auto word : base_directory_names()) {
    // The comma goes before each name but the first, which works because no name is repeated.
    if (word != base_directory_names().front()) text += ", ";
    text += word;
  }
  return base::err(std::move(text));
}

}  // namespace webshell
