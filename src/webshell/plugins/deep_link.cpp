/*
 * Makes the app the desktop's handler for its configured link schemes and passes opened links to
 * the pages. on_build reads the schemes and the first launch's link; on_second_launch takes the
 * link of a later launch, stores it and emits an event. Registration writes one desktop entry for
 * all schemes and then runs the desktop's tools. The page commands and the free functions at the
 * end work on the same plugin object, whose stored link is guarded by a mutex.
 */
#include "webshell/plugins/deep_link.h"

#include <gio/gio.h>
#include <glib.h>

#include <mutex>
#include <system_error>

#include "base/ascii.h"
#include "base/child_environment.h"
#include "base/file_io.h"
#include "webshell/app_state.h"
#include "webshell/bridge/request.h"
#include "webshell/plugins/args.h"
#include "webshell/plugins/plugin_command.h"
#include "webshell/plugins/url_text.h"
#include "webshell/process_args.h"
#include "webshell/scheme/scheme_handler_file.h"

namespace webshell {

namespace embedded {
extern const std::string_view deep_link_js;
}

// Reads the list at desktop.schemes of the plugin's settings. A missing or wrongly typed level
// gives an empty list, and a bad item is skipped without losing the others: of ["notes", 5] only
// "notes" can remain. Names are stored in lower case, which configured_scheme relies on.
std::vector<std::string> deep_link_schemes(const nlohmann::json& setting) {
  std::vector<std::string> schemes;
  if (!setting.is_object()) return schemes;
  const auto desktop = setting.find("desktop");
  if (desktop == setting.end() || !desktop->is_object()) return schemes;
  const auto list = desktop->find("schemes");
  if (list == desktop->end() || !list->is_array()) return schemes;
  for (const auto& item : *list) {
    if (!item.is_string()) continue;
    const std::string& scheme = item.get_ref<const std::string&>();
    if (!valid_link_scheme(scheme)) continue;
    schemes.push_back(base::ascii_lower(scheme));
  }
  return schemes;
}

std::optional<std::string> link_of_command_line(const std::vector<std::string>& arguments,
                                                const std::vector<std::string>& schemes) {
  // Exactly the program path and one address: a launch with any further argument is not taken as a
  // link.
  if (arguments.size() != 2) return std::nullopt;
  auto url = parse_url(arguments[1]);
  if (!url) return std::nullopt;
  for (const auto& scheme : schemes) {
    if (url->scheme == scheme) return std::move(url->text);
  }
  return std::nullopt;
}

namespace {

// A desktop entry is a few hundred bytes; a larger file under that name is not read as one.
constexpr std::size_t kMaxEntryBytes = 64 * 1024;

void spawn_in_background(const std::vector<std::string>& argv) {
  // GLib wants an array of mutable pointers ended by null. The pointers lead into `argv`, which
  // outlives the call.
  std::vector<char*> raw;
  for (const auto& argument : argv) raw.push_back(const_cast<char*>(argument.c_str()));
  raw.push_back(nullptr);
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib reaps the child itself. A tool that is missing
  // leaves the registration as written.
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                              G_SPAWN_STDERR_TO_DEV_NULL);
  base::ChildEnvironment environment;
  g_spawn_async(nullptr, raw.data(), environment.envp(), flags, nullptr, nullptr, nullptr, nullptr);
}

class DeepLinkPlugin final : public Plugin {
 public:
  explicit DeepLinkPlugin(DeepLinkOptions options) : options_(std::move(options)) {
    if (!options_.run_tool) options_.run_tool = spawn_in_background;
  }

  std::string_view name() const override { return "deep-link"; }

  std::string page_script() const override {
    return page_part("deepLink", embedded::deep_link_js, "deep-link");
  }

  // Sets schemes_ before any window exists, so no page command can read it half filled. Tests or
  // callers may supply the command line through the options; otherwise the process's own is used.
  base::Result<void> on_build(AppHandle app) override {
    const auto& settings = app.config().plugin_settings;
    if (const auto it = settings.find("deep-link"); it != settings.end()) {
      schemes_ = deep_link_schemes(it->second);
    }
    const auto arguments = options_.arguments ? *options_.arguments : own_arguments();
    if (auto link = link_of_command_line(arguments, schemes_)) {
      std::lock_guard lock(current_mutex_);
      current_ = std::vector<std::string>{std::move(*link)};
    }
    return {};
  }

  void on_second_launch(AppHandle app, const std::vector<std::string>& arguments,
                        const std::string&) override {
    auto link = link_of_command_line(arguments, schemes_);
    // A later launch without a link keeps the stored one and emits nothing.
    if (!link) return;
    {
      // The lock ends with this block, before the event is emitted: a listener that asks for the
      // current links would otherwise block on a mutex already held.
      std::lock_guard lock(current_mutex_);
      current_ = std::vector<std::string>{*link};
    }
    // The payload is an array even for one link, the same shape get_current answers.
    app.emit(kNewUrlEvent, nlohmann::json::array({*link}));
  }

  std::optional<std::vector<std::string>> current() const {
    std::lock_guard lock(current_mutex_);
    return current_;
  }

  // Writes the entry only when something changes: no schemes, an installed entry that declares
  // them, or an identical file each end the call early with success. Otherwise the new entry
  // replaces the old one and the tools run.
  base::Result<void> register_all(const AppHandle& app) const {
    if (schemes_.empty()) return {};
    auto file = handler_file(app);
    if (!file) return std::move(file).take_error();
    // An installed entry that declares the schemes already registers them; a hidden one
    // beside it would only compete with it, so it goes (the installer removes it as well).
    const auto installed = file->parent_path() / installed_entry_file_name(app.config().identifier);
    if (const auto text = base::read_whole_file(installed, kMaxEntryBytes);
        text && entry_declares_schemes(*text, schemes_)) {
      std::error_code ignored;
      // remove gives false when there was no file, so the database is refreshed only after an
      // actual removal.
      if (std::filesystem::remove(*file, ignored)) {
        options_.run_tool({"update-desktop-database", "-q", file->parent_path().string()});
      }
      return {};
    }
    const std::string executable =
        options_.executable.empty() ? own_executable() : options_.executable;
    const auto entry =
        scheme_handler_entry(app.config().product_name, executable, schemes_, options_.entry_keys);
    if (!entry) return base::err("cannot write a desktop entry for " + executable);
    // As registered before: the user's choice stands.
    if (const auto written = base::read_whole_file(*file, kMaxEntryBytes);
        written && *written == *entry) {
      return {};
    }

    std::error_code error;
    std::filesystem::create_directories(file->parent_path(), error);
    if (error)
      return base::err("cannot create " + file->parent_path().string() + ": " + error.message());
    // The text goes to a neighbouring file first and is then renamed over the real name. Both lie
    // in one folder, so the rename replaces the entry in one step and a failed write leaves the
    // old entry intact.
    const auto partial = file->string() + ".partial";
    if (auto written = base::write_whole_file(partial, *entry); !written) {
      std::filesystem::remove(partial, error);
      return base::with_prefix("cannot write " + partial, written.error());
    }
    std::filesystem::rename(partial, *file, error);
    if (error) {
      std::filesystem::remove(partial, error);
      return base::err("cannot write " + file->string() + ": " + error.message());
    }
    // The default runner does not wait for the tools or report their failure, so success here
    // means that the entry is in place, not that the desktop has taken it up.
    options_.run_tool({"update-desktop-database", "-q", file->parent_path().string()});
    for (const auto& scheme : schemes_) {
      options_.run_tool(
          {"xdg-mime", "default", file->filename().string(), "x-scheme-handler/" + scheme});
    }
    return {};
  }

  bool handle(Request& request, std::string_view command) override {
    return run_command(kCommands, request, command, *this);
  }

 private:
  static base::Result<std::filesystem::path> handler_file(const AppHandle& app) {
    const std::string& identifier = app.config().identifier;
    // The identifier becomes part of a file name: a slash could lead out of the applications
    // folder, and a leading dot would give a hidden or relative name.
    if (identifier.find('/') != std::string::npos || identifier.starts_with('.')) {
      return base::err("the application identifier cannot name a file: " + identifier);
    }
    auto own = app_data_dir_for(identifier);
    if (!own) return std::move(own).take_error();
    // The entry goes into "applications" beside the app's own data folder, not inside it.
    return own->parent_path() / "applications" / scheme_handler_file_name(identifier);
  }

  // Pages may ask about the app's own schemes only: no page makes it the handler of others.
  base::Result<std::string> configured_scheme(const std::string& given) const {
    const std::string scheme = base::ascii_lower(given);
    for (const auto& own : schemes_) {
      if (own == scheme) return scheme;
    }
    return base::err("the scheme " + scheme + " is not configured");
  }

  // The links of the launch that started the program, or null.
  nlohmann::json get_current() const {
    // Null until a link has arrived. A later launch with a link replaces the value, so pages get
    // the latest one.
    const auto links = current();
    return links ? nlohmann::json(*links) : nlohmann::json();
  }

  // The protocol is only checked against the configured ones; since one entry declares them all,
  // registering one registers every configured scheme.
  base::Result<void> register_scheme(const Request& request, const std::string& protocol) const {
    if (auto scheme = configured_scheme(protocol); !scheme) return std::move(scheme).take_error();
    return register_all(request.app);
  }

  base::Result<bool> is_registered_scheme(const Request& request,
                                          const std::string& protocol) const {
    auto scheme = configured_scheme(protocol);
    if (!scheme) return std::move(scheme).take_error();
    return is_registered(request.app, *scheme);
  }

  // Removes the shared entry, and with it the declaration of all schemes, not just the one named.
  // A file that is already gone or cannot be removed still counts as success.
  base::Result<void> unregister(const Request& request, const std::string& protocol) const {
    if (auto scheme = configured_scheme(protocol); !scheme) return std::move(scheme).take_error();
    if (auto file = handler_file(request.app)) {
      std::error_code ignored;
      std::filesystem::remove(*file, ignored);
    }
    return {};
  }

  static constexpr PluginCommand<DeepLinkPlugin> kCommands[] = {
      command<&DeepLinkPlugin::get_current>("get_current"),
      command<&DeepLinkPlugin::register_scheme>("register", "protocol"),
      command<&DeepLinkPlugin::is_registered_scheme>("is_registered", "protocol"),
      command<&DeepLinkPlugin::unregister>("unregister", "protocol"),
  };

  static bool is_registered(const AppHandle& app, const std::string& scheme) {
    const auto file = handler_file(app);
    if (!file) return false;
    GAppInfo* handler = g_app_info_get_default_for_uri_scheme(scheme.c_str());
    if (!handler) return false;
    const char* id = g_app_info_get_id(handler);
    // The default handler counts as this app only if its desktop id equals the entry's file name
    // and that file exists. The id belongs to `handler`, so it is compared before the unref.
    const bool ours = id && file->filename() == id && std::filesystem::exists(*file);
    g_object_unref(handler);
    return ours;
  }

  DeepLinkOptions options_;
  std::vector<std::string> schemes_;  // set in on_build, read-only afterwards
  // Guards current_; mutable so that the const current() can lock it.
  mutable std::mutex current_mutex_;
  std::optional<std::vector<std::string>> current_;
};

// The returned pointer is borrowed from the application's plugin list and must not be deleted.
// Null when the handle is not attached to an application or the plugin was not registered.
DeepLinkPlugin* find_plugin(const AppHandle& app) {
  if (!app.attached()) return nullptr;
  for (const auto& plugin : app.state()->plugins) {
    if (auto* deep_link = dynamic_cast<DeepLinkPlugin*>(plugin.get())) return deep_link;
  }
  return nullptr;
}

constexpr const char* kNotRegistered = "the deep-link plugin is not registered";

}  // namespace

std::unique_ptr<Plugin> make_deep_link_plugin(DeepLinkOptions options) {
  return std::make_unique<DeepLinkPlugin>(std::move(options));
}

base::Result<void> register_link_schemes(const AppHandle& app) {
  const auto* plugin = find_plugin(app);
  if (!plugin) return base::err(kNotRegistered);
  return plugin->register_all(app);
}

// An error means the plugin is missing; a successful but empty optional means that no launch has
// brought a link so far.
base::Result<std::optional<std::vector<std::string>>> current_links(const AppHandle& app) {
  const auto* plugin = find_plugin(app);
  if (!plugin) return base::err(kNotRegistered);
  return plugin->current();
}

}  // namespace webshell
