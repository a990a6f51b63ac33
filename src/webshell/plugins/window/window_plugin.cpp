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
#include "webshell/plugins/window/window_command.h"

namespace webshell {

namespace embedded {
extern const std::string_view window_js;
}

namespace {

WindowAnswer set_fullscreen(const Request& request, NativeWindow* window) {
  auto on = take_bool(request, "value");
  if (!on) return std::move(on).take_error();
  window_set_fullscreen(*window, *on);
  return nlohmann::ordered_json();
}

WindowAnswer set_decorations(const Request& request, NativeWindow* window) {
  auto on = take_bool(request, "value");
  if (!on) return std::move(on).take_error();
  window_set_decorations(*window, *on);
  return nlohmann::ordered_json();
}

WindowAnswer set_position(const Request& request, NativeWindow* window) {
  auto position = take_point(request, "value");
  if (!position) return std::move(position).take_error();
  window_set_position(*window, position->x, position->y);
  return nlohmann::ordered_json();
}

WindowAnswer set_size(const Request& request, NativeWindow* window) {
  auto size = take_extent(request, "value");
  if (!size) return std::move(size).take_error();
  // GTK sizes in logical pixels; the minimum size of the window's hints still applies.
  const int scale = gtk_widget_get_scale_factor(window->window);
  gtk_window_resize(GTK_WINDOW(window->window), std::max(1, size->width / scale),
                    std::max(1, size->height / scale));
  return nlohmann::ordered_json();
}

constexpr const char* kClearsUrgency = "webshell-clears-urgency";

WindowAnswer request_user_attention(const Request& request, NativeWindow* window) {
  auto kind = take_optional_string(request, "value");
  if (!kind) return std::move(kind).take_error();
  if (*kind && **kind != "critical" && **kind != "informational") {
    return base::err(
        invalid_args("value", request.name, "expected \"critical\", \"informational\" or null"));
  }
  GtkWindow* gtk = GTK_WINDOW(window->window);
  gtk_window_set_urgency_hint(gtk, kind->has_value());
  // Once per window: the attention is given when the user comes to the window.
  if (kind->has_value() && !g_object_get_data(G_OBJECT(gtk), kClearsUrgency)) {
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
WindowAnswer unminimize(const Request&, NativeWindow* window) {
  window_unminimize(*window);
  return nlohmann::ordered_json();
}

WindowAnswer set_focus(const Request&, NativeWindow* window) {
  window_focus(*window);
  return nlohmann::ordered_json();
}

constexpr WindowCommand kChanges[] = {
    {"set_fullscreen", true, set_fullscreen},
    {"set_decorations", true, set_decorations},
    {"set_position", true, set_position},
    {"set_size", true, set_size},
    {"request_user_attention", true, request_user_attention},
    {"destroy", true, destroy},
    {"unminimize", true, unminimize},
    {"set_focus", true, set_focus},
};

const WindowCommand* find_command(std::string_view name) {
  for (const auto& command : kChanges) {
    if (command.name == name) return &command;
  }
  for (const auto& command : window_queries()) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

class WindowPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "window"; }
  std::string page_script() const override { return page_part(embedded::window_js); }

  bool handle(Request& request, std::string_view name) override {
    const WindowCommand* command = find_command(name);
    if (!command) return false;
    NativeWindow* window = nullptr;
    if (command->needs_window) {
      auto label = take_string(request, "label");
      if (!label) {
        request.responder.reject(label.error());
        return true;
      }
      window = find_window(*request.app.state(), *label);
      if (!window) {
        request.responder.reject("window not found");
        return true;
      }
    }
    answer(request, command->run(request, window));
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_window_plugin() { return std::make_unique<WindowPlugin>(); }

}  // namespace webshell
