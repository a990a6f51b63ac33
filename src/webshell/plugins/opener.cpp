/*
 * Passes addresses to the desktop's default application after matching them against glob patterns.
 * Page commands and the application state's open_external hook both end in open_in_scope, which
 * checks the plugin's configured scope and then calls either the launch function from the options
 * or open_url. open_url checks the four default patterns itself before launch_for_user, which
 * checks nothing. Refusals and launch failures come back as error results: a command passes them
 * on, while the hook can only log them.
 */
#include "webshell/plugins/opener.h"

#include <gio/gio.h>

#include "base/child_environment.h"
#include "base/log.h"
#include "webshell/app_state.h"
#include "webshell/bridge/request.h"
#include "webshell/plugins/args.h"
#include "webshell/plugins/glob.h"
#include "webshell/plugins/plugin_command.h"

namespace webshell {

namespace embedded {
extern const std::string_view opener_links_js;
}

std::vector<std::string> default_url_patterns() {
  return {"mailto:*", "tel:*", "http://*", "https://*"};
}

// One matching pattern is enough, and an empty list allows nothing.
bool opener_allows(std::string_view url, const std::vector<std::string>& patterns) {
  for (const auto& pattern : patterns) {
    if (glob_match(pattern, url)) return true;
  }
  return false;
}

bool opener_allows(std::string_view url) {
  static const std::vector<std::string> patterns = default_url_patterns();
  return opener_allows(url, patterns);
}

base::Result<void> launch_for_user(const std::string& uri) {
  GError* error = nullptr;
  // The handler starts with the user's environment, not with what this process set for its
  // own web view (a browser must not run on the GPU chosen for the game).
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const auto& name : base::withheld_from_children()) {
    g_app_launch_context_unsetenv(context, name.c_str());
  }
  const bool launched = g_app_info_launch_default_for_uri(uri.c_str(), context, &error);
  g_object_unref(context);
  if (!launched) {
    // GLib owns the error text, so it is copied before g_clear_error frees it.
    std::string message = error ? error->message : "no application opens " + uri;
    g_clear_error(&error);
    return base::err(std::move(message));
  }
  return {};
}

base::Result<void> open_url(std::string_view url) {
  if (!opener_allows(url)) return base::err("Not allowed to open url " + std::string(url));
  return launch_for_user(std::string(url));
}

namespace {

class OpenerPlugin final : public Plugin {
 public:
  explicit OpenerPlugin(OpenerOptions options) : options_(std::move(options)) {}

  std::string_view name() const override { return "opener"; }

  // Addresses the web views may not load reach the desktop through this plugin's scope.
  base::Result<void> on_build(AppHandle app) override {
    // The hook captures a bare `this`, so it may be called only while the plugin is alive.
    app.state()->open_external = [this](const std::string& url) {
      auto opened = open_in_scope(url);
      if (!opened) base::log::warn("webshell::opener", opened.error());
    };
    return {};
  }

  std::string page_script() const override {
    return page_part("opener", embedded::opener_links_js, {}, "openLinks",
                     options_.open_links_on_click ? "true" : "false");
  }

  bool handle(Request& request, std::string_view command) override {
    return run_command(kCommands, request, command, *this);
  }

 private:
  base::Result<void> open_url_command(const std::string& url) { return open_in_scope(url); }

  void reveal(Request& request, const AbsolutePath& path) {
    reveal_item_in_dir(request.responder, path, options_.reveal);
  }

  base::Result<void> open_in_scope(const std::string& url) const {
    if (!opener_allows(url, options_.url_patterns)) {
      return base::err("Not allowed to open url " + url);
    }
    return options_.launch ? options_.launch(url) : open_url(url);
  }

  static constexpr PluginCommand<OpenerPlugin> kCommands[] = {
      command<&OpenerPlugin::open_url_command>("open_url", "url"),
      command<&OpenerPlugin::reveal>("reveal_item_in_dir", "path"),
  };

  OpenerOptions options_;
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin(OpenerOptions options) {
  return std::make_unique<OpenerPlugin>(std::move(options));
}

}  // namespace webshell
