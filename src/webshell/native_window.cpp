#include "webshell/native_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "webshell/app_state.h"
#include "webshell/bridge/bridge_script.h"
#include "webshell/bridge/message_channel.h"
#include "webshell/destination.h"
#include "webshell/hand_over_gate.h"
#include "webshell/media/media_script.h"
#include "webshell/navigation_policy.h"
#include "webshell/page_log/page_log.h"

namespace webshell {

std::string app_url(const AppConfig& config, std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return config.scheme + "://localhost/" + std::string(path);
}

bool is_app_origin(const AppConfig& config, std::string_view uri) {
  return classify_destination(config, uri) == Destination::own;
}

NativeWindow* find_window(AppState& state, std::string_view label) {
  const auto it = state.windows.find(std::string(label));
  return it == state.windows.end() ? nullptr : it->second.get();
}

namespace {

struct WindowSignalData {
  std::weak_ptr<AppState> state;
  std::string label;
};

void forget_window(AppState& state, const std::string& label) {
  state.windows.erase(label);
  state.page_listeners.erase(label);
  {
    std::lock_guard lock(state.labels_mutex);
    state.labels.erase(label);
  }
  // The last window closed: the loop (and with it the process) ends.
  if (state.windows.empty() && state.loop_running) {
    state.loop_running = false;
    gtk_main_quit();
  }
}

// Into the app's own frames only: the main frame and every frame of the app's origin (WebKit
// matches the pattern against each frame's address). The bridge's token is in its source; a
// frame of another origin never runs it (and the script checks its frame's origin again).
void add_script(WebKitUserContentManager* content, const AppConfig& config,
                const std::string& source) {
  if (source.empty()) return;
  const std::string own_pages = config.scheme + "://localhost/*";
  const gchar* const allow_list[] = {own_pages.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// An icon whose pixel count does not match its size is left out rather than read past its end.
void set_window_icon(GtkWindow* window, const WindowIcon& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return;
  }
  // The pixbuf copies the pixels, so it does not depend on the configuration living on.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
}

}  // namespace

base::Result<void> create_window(const std::shared_ptr<AppState>& state,
                                 const WindowConfig& config) {
  if (config.label.empty()) return base::err("a window needs a label");
  if (state->windows.contains(config.label)) {
    return base::err("a window labelled " + config.label + " already exists");
  }
  auto native = std::make_unique<NativeWindow>();
  native->label = config.label;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The page scripts: the core bridge, then each plugin's, in registration order.
  if (state->config.global_bridge) {
    add_script(content, state->config,
               core_bridge_script(state->config, config.label, state->bridge_token));
    for (const auto& plugin : state->plugins) {
      add_script(content, state->config, plugin->page_script());
    }
  }
  if (state->top_frame_filter) {
    webkit_user_content_manager_add_filter(content, state->top_frame_filter);
  }
  if (state->media_server)
    add_media_script(content, state->config, state->media_server->base_url());
  // The window shows only the app's own pages: a game's music may start with its title screen,
  // before the player has clicked anything, as in any desktop game.
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  auto* webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                               state->web_context, "user-content-manager", content,
                                               "website-policies", policies, nullptr));
  g_object_unref(policies);
  g_object_unref(content);  // the web view holds it now
  native->webview = webview;
  native->content = content;
  // The player's presses on this web view: counted by the navigation policy, and reported by
  // the app's frames through the bridge.
  auto gate = std::make_shared<HandOverGate>();
  attach_message_channel(state, content, webview, config.label, gate);
  attach_page_log(state->config, content, webview, config.label);
  install_navigation_policy(state, webview, config.label, gate);

  const GdkRGBA background{config.background.r / 255.0, config.background.g / 255.0,
                           config.background.b / 255.0, config.background.a / 255.0};
  webkit_web_view_set_background_color(webview, &background);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  native->window = window;
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (const auto& icon = state->config.default_window_icon)
    set_window_icon(GTK_WINDOW(window), *icon);
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
  if (config.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  if (config.dark_theme) {
    // GTK 3 has one theme preference per process, not per window.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }
  if (config.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));

  if (config.devtools) {
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(webview), TRUE);
  }
  // A box, so that a window menu can go above the web view.
  native->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(native->box), GTK_WIDGET(webview), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), native->box);

  auto* signal_data = new WindowSignalData{state, config.label};
  g_signal_connect_data(
      window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
        auto* data = static_cast<WindowSignalData*>(d);
        if (auto state = data->state.lock()) forget_window(*state, data->label);
      }),
      signal_data, [](gpointer d, GClosure*) { delete static_cast<WindowSignalData*>(d); },
      GConnectFlags(0));
  // A new document starts without listeners: the old page's ids mean nothing to it.
  auto* load_data = new WindowSignalData{state, config.label};
  g_signal_connect_data(
      webview, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer d) {
        if (event != WEBKIT_LOAD_COMMITTED) return;
        auto* data = static_cast<WindowSignalData*>(d);
        if (auto state = data->state.lock()) state->page_listeners.erase(data->label);
      }),
      load_data, [](gpointer d, GClosure*) { delete static_cast<WindowSignalData*>(d); },
      GConnectFlags(0));

  state->windows.emplace(config.label, std::move(native));
  {
    std::lock_guard lock(state->labels_mutex);
    state->labels.insert(config.label);
  }
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(webview, app_url(state->config, config.url).c_str());
  return {};
}

void destroy_all_windows(AppState& state) {
  std::vector<GtkWidget*> toplevels;
  for (auto& [label, window] : state.windows) toplevels.push_back(window->window);
  for (GtkWidget* window : toplevels) gtk_widget_destroy(window);
}

void window_set_fullscreen(NativeWindow& window, bool on) {
  if (on) {
    gtk_window_fullscreen(GTK_WINDOW(window.window));
  } else {
    gtk_window_unfullscreen(GTK_WINDOW(window.window));
  }
}

bool window_is_fullscreen(NativeWindow& window) {
  GdkWindow* gdk = gtk_widget_get_window(window.window);
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

void window_set_decorations(NativeWindow& window, bool on) {
  gtk_window_set_decorated(GTK_WINDOW(window.window), on);
}

void window_set_position(NativeWindow& window, int x, int y) {
  // GTK moves in logical pixels; the pages speak physical ones.
  const int scale = gtk_widget_get_scale_factor(window.window);
  gtk_window_move(GTK_WINDOW(window.window), x / scale, y / scale);
}

std::pair<int, int> window_outer_position(NativeWindow& window) {
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(window.window), &x, &y);
  const int scale = gtk_widget_get_scale_factor(window.window);
  return {x * scale, y * scale};
}

int window_scale_factor(NativeWindow& window) { return gtk_widget_get_scale_factor(window.window); }

bool window_is_decorated(NativeWindow& window) {
  return gtk_window_get_decorated(GTK_WINDOW(window.window));
}

namespace {

Monitor describe_monitor(GdkMonitor* monitor, int index) {
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  Monitor m;
  m.name = model && *model ? model : "monitor-" + std::to_string(index);
  m.x = area.x * scale;
  m.y = area.y * scale;
  m.width = area.width * scale;
  m.height = area.height * scale;
  m.scale_factor = scale;
  return m;
}

int monitor_index(GdkDisplay* display, GdkMonitor* monitor) {
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    if (gdk_display_get_monitor(display, i) == monitor) return i;
  }
  return 0;
}

}  // namespace

std::optional<Monitor> window_current_monitor(NativeWindow& window) {
  GdkWindow* gdk = gtk_widget_get_window(window.window);
  GdkDisplay* display = gdk_display_get_default();
  if (!gdk || !display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk);
  if (!monitor) return std::nullopt;
  return describe_monitor(monitor, monitor_index(display, monitor));
}

std::vector<Monitor> display_monitors() {
  std::vector<Monitor> monitors;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return monitors;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    monitors.push_back(describe_monitor(gdk_display_get_monitor(display, i), i));
  }
  return monitors;
}

void window_unminimize(NativeWindow& window) { gtk_window_deiconify(GTK_WINDOW(window.window)); }

}  // namespace webshell
