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

namespace webshell {

namespace embedded {
extern const std::string_view path_js;
}

namespace {

void resolve_directory(Request& request) {
  auto name = take_string(request, "directory");
  if (!name) return request.responder.reject(name.error());
  auto below = take_optional_string(request, "path");
  if (!below) return request.responder.reject(below.error());
  auto folder = base_directory(*name, request.app.config().identifier);
  if (!folder) return request.responder.reject(folder.error());
  std::string path = folder->string();
  if (*below && !(*below)->empty()) path = join_paths({path, **below});
  request.responder.resolve(path);
}

// The commands of one text argument.
template <std::string (*Op)(std::string_view)>
void on_path(Request& request) {
  auto path = take_string(request, "path");
  if (!path) return request.responder.reject(path.error());
  request.responder.resolve(Op(*path));
}

std::string normalize_one(std::string_view path) { return normalize_path(path); }
std::string dirname_one(std::string_view path) { return dirname_of(path); }
std::string extname_one(std::string_view path) { return extname_of(path); }

void basename(Request& request) {
  auto path = take_string(request, "path");
  if (!path) return request.responder.reject(path.error());
  auto suffix = take_optional_string(request, "ext");
  if (!suffix) return request.responder.reject(suffix.error());
  request.responder.resolve(basename_of(*path, suffix->value_or("")));
}

void is_absolute(Request& request) {
  auto path = take_string(request, "path");
  if (!path) return request.responder.reject(path.error());
  request.responder.resolve(is_absolute_path(*path));
}

void join(Request& request) {
  auto paths = take_strings(request, "paths");
  if (!paths) return request.responder.reject(paths.error());
  request.responder.resolve(join_paths(*paths));
}

void resolve(Request& request) {
  auto paths = take_strings(request, "paths");
  if (!paths) return request.responder.reject(paths.error());
  char* working = g_get_current_dir();
  std::string resolved = resolve_path(*paths, working);
  g_free(working);
  request.responder.resolve(resolved);
}

constexpr Command kCommands[] = {
    {"resolve_directory", resolve_directory},
    {"resolve", resolve},
    {"normalize", on_path<normalize_one>},
    {"join", join},
    {"dirname", on_path<dirname_one>},
    {"extname", on_path<extname_one>},
    {"basename", basename},
    {"is_absolute", is_absolute},
};

class PathPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "path"; }
  std::string page_script() const override { return page_part(embedded::path_js); }
  bool handle(Request& request, std::string_view command) override {
    return run_command(kCommands, request, command);
  }
};

}  // namespace

std::unique_ptr<Plugin> make_path_plugin() { return std::make_unique<PathPlugin>(); }

}  // namespace webshell
