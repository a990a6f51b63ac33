// "plugin:window|...": the window commands of the pages. Every command that acts on a window
// names it with `label`; values travel under `value`. Physical pixels.
//   set_fullscreen, set_decorations {value: bool}; set_position {value: {x, y}};
//   set_size {value: {width, height}} (the inner size, as inner_size answers it);
//   request_user_attention {value: "critical" | "informational" | null}: the window's urgency
//     hint, which the window manager shows (a blinking task bar entry); null, or the window
//     gaining the focus, clears it. X11 knows one kind of urgency, so both kinds set it.
//   destroy: closes the window without asking the page; the last window ends the program.
// The read-only queries are in window_queries.cpp.
#include <gtk/gtk.h>

#include "webshell/app_state.h"
#include "webshell/plugins/args.h"
#include "webshell/plugins/core_plugins.h"
#include "webshell/plugins/table_plugin.h"
#include "webshell/plugins/window/window_command.h"

namespace webshell {

namespace embedded {
extern const std::string_view window_js;
}

namespace {

WindowAnswer set_fullscreen(NativeWindow* window, bool on) {
  window_set_fullscreen(*window, on);
  return nlohmann::ordered_json();
}

WindowAnswer set_decorations(NativeWindow* window, bool on) {
  window_set_decorations(*window, on);
  return nlohmann::ordered_json();
}

WindowAnswer set_position(NativeWindow* window, Point position) {
  window_set_position(*window, position.x, position.y);
  return nlohmann::ordered_json();
}

WindowAnswer set_size(NativeWindow* window, Extent size) {
  // GTK sizes in logical pixels; the minimum size of the window's hints still applies.
  const int scale = gtk_widget_get_scale_factor(window->window);
  gtk_window_resize(GTK_WINDOW(window->window), std::max(1, size.width / scale),
                    std::max(1, size.height / scale));
  return nlohmann::ordered_json();
}

constexpr const char* kClearsUrgency = "webshell-clears-urgency";

// The kinds of attention a page may ask for; X11 knows one kind of urgency, so both set it.
enum class AttentionKind { critical, informational };

base::Result<AttentionKind> attention_kind(const Request& request, std::string_view key,
                                           const std::string& text) {
  if (text == "critical") return AttentionKind::critical;
  if (text == "informational") return AttentionKind::informational;
  return base::err(
      invalid_args(key, request.name, "expected \"critical\", \"informational\" or null"));
}

}  // namespace

template <>
struct ArgKind<AttentionKind> : RefinedKind<std::string, attention_kind> {};

namespace {

WindowAnswer request_user_attention(NativeWindow* window,
                                    const std::optional<AttentionKind>& kind) {
  GtkWindow* gtk = GTK_WINDOW(window->window);
  gtk_window_set_urgency_hint(gtk, kind.has_value());
  // Once per window: the attention is given when the user comes to the window.
  if (kind.has_value() && !g_object_get_data(G_OBJECT(gtk), kClearsUrgency)) {
    g_object_set_data(G_OBJECT(gtk), kClearsUrgency, GINT_TO_POINTER(1));
    g_signal_connect(gtk, "focus-in-event",
                     G_CALLBACK(+[](GtkWindow* w, GdkEvent*, gpointer) -> gboolean {
                       gtk_window_set_urgency_hint(w, FALSE);
                       return FALSE;
                     }),
                     nullptr);
  }
  return nlohmann::ordered_json();
}

struct PendingDestroy {
  std::weak_ptr<AppState> state;
  std::string label;
};

// Later, from the loop: the answer goes out first, and the web view is not destroyed inside
// the handling of its own message.
WindowAnswer destroy(const Request& request, NativeWindow* window) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        auto* pending = static_cast<PendingDestroy*>(data);
        if (auto state = pending->state.lock()) {
          if (NativeWindow* open = find_window(*state, pending->label)) {
            gtk_widget_destroy(open->window);
          }
        }
        return G_SOURCE_REMOVE;
      },
      new PendingDestroy{request.app.state(), window->label},
      [](gpointer data) { delete static_cast<PendingDestroy*>(data); });
  return nlohmann::ordered_json();
}

// Used natively by a later launch, never granted to pages.
WindowAnswer unminimize(NativeWindow* window) {
  window_unminimize(*window);
  return nlohmann::ordered_json();
}

WindowAnswer set_focus(NativeWindow* window) {
  window_focus(*window);
  return nlohmann::ordered_json();
}

constexpr PluginCommand<> kChanges[] = {
    command<set_fullscreen>("set_fullscreen", "label", "value"),
    command<set_decorations>("set_decorations", "label", "value"),
    command<set_position>("set_position", "label", "value"),
    command<set_size>("set_size", "label", "value"),
    command<request_user_attention>("request_user_attention", "label", "value"),
    command<destroy>("destroy", "label"),
    command<unminimize>("unminimize", "label"),
    command<set_focus>("set_focus", "label"),
};

}  // namespace

std::unique_ptr<Plugin> make_window_plugin() {
  return make_table_plugin<NoContext>("window", std::make_shared<NoContext>(),
                                      {kChanges, window_queries()},
                                      page_part("window", embedded::window_js));
}

}  // namespace webshell
