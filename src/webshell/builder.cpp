#include "webshell/builder.h"

#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/end_process.h"
#include "base/log.h"
#include "webshell/app_state.h"
#include "webshell/media/app_media.h"
#include "webshell/native_window.h"
#include "webshell/navigation_policy.h"
#include "webshell/plugins/core_plugins.h"
#include "webshell/sandbox.h"
#include "webshell/scheme/asset_scheme.h"
#include "webshell/top_frame_filter.h"

namespace webshell {

std::string command_not_allowed_text(std::string_view command_key) {
  return std::string(command_key) + " not allowed. Command not found";
}

struct Builder::Parts {
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::function<bool(Request&)> invoke_handler;
  std::function<base::Result<void>(AppHandle)> setup;
  AccessCheck access_check;
  bool keep_process = false;
};

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  parts_->plugins.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(std::function<bool(Request&)> handler) {
  parts_->invoke_handler = std::move(handler);
  return *this;
}

Builder& Builder::setup(std::function<base::Result<void>(AppHandle)> hook) {
  parts_->setup = std::move(hook);
  return *this;
}

Builder& Builder::access_check(AccessCheck check) {
  parts_->access_check = std::move(check);
  return *this;
}

Builder& Builder::keep_process(bool keep) {
  parts_->keep_process = keep;
  return *this;
}

namespace {

std::string random_token() {
  char* uuid = g_uuid_string_random();
  std::string token = uuid;
  g_free(uuid);
  char* second = g_uuid_string_random();
  token += second;
  g_free(second);
  return token;
}

// Web data (local storage, cookies, caches) lives in the app's data folder, so
// that it persists across runs and two apps never share it.
base::Result<WebKitWebContext*> make_web_context(const AppConfig& config) {
  auto data_dir = app_data_dir_for(config.identifier);
  if (!data_dir) return std::move(data_dir).take_error();
  const auto base_dir = *data_dir / "webview";
  std::error_code error;
  std::filesystem::create_directories(base_dir, error);
  if (error) return base::err("cannot create " + base_dir.string() + ": " + error.message());
  const auto data = (base_dir / "data").string();
  const auto cache = (base_dir / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  enable_sandbox_if_possible(context);
  return context;
}

struct StartData {
  std::shared_ptr<AppState> state;
  std::function<base::Result<void>(AppHandle)> setup;
  std::optional<std::string> failure;
};

// When the loop is ready: the configured windows, the provider's setup, the
// app's setup hook, in this order.
gboolean start_in_loop(gpointer data) {
  auto& start = *static_cast<StartData*>(data);
  auto& state = start.state;
  const auto fail = [&](std::string text) {
    start.failure = std::move(text);
    state->loop_running = false;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  };
  for (const auto& window : state->config.windows) {
    if (!window.create) continue;
    if (auto created = create_window(state, window); !created) return fail(created.error());
  }
  state->config.assets->setup(AppHandle(state));
  if (start.setup) {
    if (auto done = start.setup(AppHandle(state)); !done) return fail(done.error());
  }
  // Nothing was created and nothing opened since: there is no window to close.
  if (state->windows.empty() && state->loop_running) {
    state->loop_running = false;
    gtk_main_quit();
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

base::Result<void> Builder::run(AppConfig config) {
  if (!config.assets) return base::err("the application has no asset provider");
  if (config.scheme.empty()) return base::err("the application has no URI scheme");
  // Read before GTK starts: on X11 it takes DESKTOP_STARTUP_ID out of the environment.
  WindowActivation launch_activation;
  if (const char* token = std::getenv("XDG_ACTIVATION_TOKEN")) launch_activation.token = token;
  if (const char* id = std::getenv("DESKTOP_STARTUP_ID")) launch_activation.startup_id = id;
  if (!gtk_init_check(nullptr, nullptr)) return base::err("cannot open the display");

  auto state = std::make_shared<AppState>();
  state->launch_activation = std::move(launch_activation);
  state->config = std::move(config);
  state->main_thread = std::this_thread::get_id();
  state->bridge_token = random_token();
  state->invoke_handler = std::move(parts_->invoke_handler);
  state->access_check = std::move(parts_->access_check);
  for (auto& plugin : make_core_plugins()) state->plugins.push_back(std::move(plugin));
  for (auto& plugin : parts_->plugins) state->plugins.push_back(std::move(plugin));
  parts_->plugins.clear();

  for (auto& plugin : state->plugins) {
    if (auto built = plugin->on_build(AppHandle(state)); !built) return built;
  }

  auto context = make_web_context(state->config);
  if (!context) return std::move(context).take_error();
  state->web_context = *context;
  register_asset_scheme(state, state->web_context);
  refuse_downloads(state->web_context);
  if (auto data_dir = app_data_dir_for(state->config.identifier)) {
    auto filter = make_top_frame_filter(*data_dir / "webview" / "filters");
    if (filter) {
      state->top_frame_filter = *filter;
    } else {
      // Still safe to run: the response check refuses remote pages, only later.
      const std::string text = "remote pages are refused only once they answer: " + filter.error();
      base::log::warn("webshell::navigation", text);
      std::fprintf(stderr, "warning: %s\n", text.c_str());
    }
  }
  start_app_media(*state);

  StartData start{state, std::move(parts_->setup), std::nullopt};
  g_idle_add(start_in_loop, &start);
  state->loop_running = true;
  gtk_main();
  state->loop_running = false;
  // Before the provider it reads from can go.
  state->media_server.reset();

  destroy_all_windows(*state);
  // Let the web views' teardown run before the context goes.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  g_object_unref(state->web_context);
  state->web_context = nullptr;
  if (state->top_frame_filter) webkit_user_content_filter_unref(state->top_frame_filter);
  state->top_frame_filter = nullptr;
  // Listeners live as long as the run. One that holds a handle of the app would otherwise keep
  // the state, and every plugin it owns (the single-instance claim among them), alive for good.
  {
    std::lock_guard lock(state->listeners_mutex);
    state->native_listeners.clear();
  }
  state->page_listeners.clear();

  if (start.failure) return base::err(*start.failure);
  if (!parts_->keep_process) base::end_process(state->exit_code);
  return {};
}

}  // namespace webshell
