// "plugin:path|...": the folders a page may name, and path arithmetic on text.
//   resolve_directory {directory, path?}  the folder (see base_directory.h), with `path` below it
//   resolve {paths}, join {paths}, normalize {path}, dirname {path}, extname {path},
//   basename {path, ext?}, is_absolute {path}   (see path_text.h)
#include <glib.h>

#include "webshell/app_state.h"
#include "webshell/plugins/args.h"
#include "webshell/plugins/core_plugins.h"
#include "webshell/plugins/path/base_directory.h"
#include "webshell/plugins/path/path_text.h"
#include "webshell/plugins/table_plugin.h"

namespace webshell {

namespace embedded {
extern const std::string_view path_js;
}

namespace {

// Without `below` the folder comes back as base_directory gives it; otherwise join_paths
// normalizes the two together. An absolute `below` does not replace the folder: "/data/app" with
// "/x" gives "/data/app/x".
base::Result<std::string> resolve_directory(const Request& request, const std::string& name,
                                            const std::optional<std::string>& below) {
  auto folder = base_directory(name, request.app.config().identifier);
  if (!folder) return std::move(folder).take_error();
  std::string path = folder->string();
  if (below && !below->empty()) path = join_paths({path, *below});
  return path;
}

// This wrapper and the similar ones below fix the parameter types that command<...> reads from a
// handler's signature: owned strings, where the path_text.h functions take views.
std::string normalize(const std::string& path) { return normalize_path(path); }
std::string dirname(const std::string& path) { return dirname_of(path); }
std::string extname(const std::string& path) { return extname_of(path); }
bool is_absolute(const std::string& path) { return is_absolute_path(path); }
std::string join(const std::vector<std::string>& paths) { return join_paths(paths); }

// A default argument is not part of a function's type, so a missing `ext` is turned into the empty
// suffix here, which strips nothing.
std::string basename(const std::string& path, const std::optional<std::string>& suffix) {
  return basename_of(path, suffix.value_or(""));
}

std::string resolve(const std::vector<std::string>& paths) {
  // GLib allocates this string and resolve_path only views it, so it is freed once the result, a
  // string of its own, is built.
  char* working = g_get_current_dir();
  std::string resolved = resolve_path(paths, working);
  g_free(working);
  return resolved;
}

// The keys follow the order of each handler's parameters after the request; a row with a different
// number of keys does not compile. The plugin keeps a span of this table, not a copy, so the table
// must outlive it.
constexpr PluginCommand<> kCommands[] = {
    command<resolve_directory>("resolve_directory", "directory", "path"),
    command<resolve>("resolve", "paths"),
    command<normalize>("normalize", "path"),
    command<join>("join", "paths"),
    command<dirname>("dirname", "path"),
    command<extname>("extname", "path"),
    command<basename>("basename", "path", "ext"),
    command<is_absolute>("is_absolute", "path"),
};

}  // namespace

std::unique_ptr<Plugin> make_path_plugin() {
  return make_table_plugin("path", kCommands, page_part("path", embedded::path_js));
}

}  // namespace webshell
