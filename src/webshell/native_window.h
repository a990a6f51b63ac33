// Internal: one GTK window holding one WebKit web view, made from a WindowConfig.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "webshell/app.h"
#include "webshell/config.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace webshell {

struct AppState;

// Owned by AppState::windows; the GTK widgets belong to GTK and die with the
// toplevel. Main thread only.
struct NativeWindow {
  std::string label;
  GtkWidget* window = nullptr;  // GtkWindow
  // A vertical GtkBox: the window's menu bar, when it has one, above the web view.
  GtkWidget* box = nullptr;
  WebKitWebView* webview = nullptr;
  WebKitUserContentManager* content = nullptr;  // owned by the web view
};

// The address of an app path: "<scheme>://localhost/<path>".
std::string app_url(const AppConfig& config, std::string_view path);
// True when `uri` belongs to the app's own origin.
bool is_app_origin(const AppConfig& config, std::string_view uri);

// Creates, shows and starts loading the window. Its "destroy" removes it from
// `state` and ends the loop when it was the last one.
base::Result<void> create_window(const std::shared_ptr<AppState>& state,
                                 const WindowConfig& config);
// Destroys every window that is still open (end of run).
void destroy_all_windows(AppState& state);

NativeWindow* find_window(AppState& state, std::string_view label);

// Window operations behind WindowHandle (main thread).
void window_set_fullscreen(NativeWindow& window, bool on);
bool window_is_fullscreen(NativeWindow& window);
void window_set_decorations(NativeWindow& window, bool on);
void window_set_position(NativeWindow& window, int x, int y);     // physical pixels
std::pair<int, int> window_outer_position(NativeWindow& window);  // physical pixels
int window_scale_factor(NativeWindow& window);
bool window_is_decorated(NativeWindow& window);
std::optional<Monitor> window_current_monitor(NativeWindow& window);
void window_unminimize(NativeWindow& window);
// Presents the window; with an activation from the desktop, in the way the display server
// lets a window come forward on another program's behalf (X11: the startup id and its time
// stamp; Wayland: the activation token).
void window_focus(NativeWindow& window, const WindowActivation* activation = nullptr);
std::vector<Monitor> display_monitors();

}  // namespace webshell
