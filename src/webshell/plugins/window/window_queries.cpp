// The window queries: sizes and positions, states, title, theme, monitors and the cursor.
#include <gtk/gtk.h>

#include "base/ascii.h"
#include "webshell/app_state.h"
#include "webshell/plugins/args.h"
#include "webshell/plugins/window/window_command.h"

namespace webshell {

// Keys keep their insertion order in ordered_json, so the assignments here fix the order the page
// sees. The numbers go out as given: callers convert to physical pixels first.
nlohmann::ordered_json position_json(int x, int y) {
  nlohmann::ordered_json position;
  position["x"] = x;
  position["y"] = y;
  return position;
}

nlohmann::ordered_json size_json(int width, int height) {
  nlohmann::ordered_json size;
  size["width"] = width;
  size["height"] = height;
  return size;
}

// Position and size become nested objects through the two helpers above; no value is scaled on the
// way.
nlohmann::ordered_json monitor_json(const Monitor& monitor) {
  nlohmann::ordered_json json;
  json["name"] = monitor.name;
  json["position"] = position_json(monitor.x, monitor.y);
  json["size"] = size_json(monitor.width, monitor.height);
  json["scaleFactor"] = monitor.scale_factor;
  return json;
}

namespace {

GtkWindow* gtk(NativeWindow* window) { return GTK_WINDOW(window->window); }
// GTK measures in logical pixels; multiplying by this whole-number factor gives the physical
// pixels the answers use.
int scale(NativeWindow* window) { return gtk_widget_get_scale_factor(window->window); }

// The state lives on the GdkWindow, which exists only once the widget is realized; before that
// every flag reads as false.
bool has_state(NativeWindow* window, GdkWindowState flag) {
  GdkWindow* gdk = gtk_widget_get_window(window->window);
  return gdk && (gdk_window_get_state(gdk) & flag) != 0;
}

WindowAnswer inner_position(NativeWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(window->window);
  int x = 0, y = 0;
  if (gdk) {
    // The origin is that of the content area in root coordinates, so a frame drawn by the window
    // manager is not counted.
    gdk_window_get_origin(gdk, &x, &y);
  } else {
    // Not realized yet: GTK's own idea of the position has to do.
    gtk_window_get_position(gtk(window), &x, &y);
  }
  // At scale 2 a logical origin of (100, 50) is answered as (200, 100).
  return position_json(x * scale(window), y * scale(window));
}

WindowAnswer outer_position(NativeWindow* window) {
  // Passed on without the scaling that inner_position applies.
  const auto [x, y] = window_outer_position(*window);
  return position_json(x, y);
}

WindowAnswer inner_size(NativeWindow* window) {
  int width = 0, height = 0;
  // The counterpart of set_size, which divides by the same factor and drops the remainder: a width
  // of 801 at scale 2 asks for 400 and reads back as 800.
  gtk_window_get_size(gtk(window), &width, &height);
  return size_json(width * scale(window), height * scale(window));
}

// With the window manager's frame, where there is one.
WindowAnswer outer_size(NativeWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(window->window);
  // Without a GdkWindow there is no frame to measure yet, so the inner size stands in.
  if (!gdk) return inner_size(window);
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  return size_json(frame.width * scale(window), frame.height * scale(window));
}

WindowAnswer scale_factor(NativeWindow* window) {
  // The cast makes the JSON value a floating-point number, 2.0 and not 2.
  return nlohmann::ordered_json(static_cast<double>(scale(window)));
}

WindowAnswer is_fullscreen(NativeWindow* window) {
  // GDK updates this flag when the window system reports the change, so a query right after
  // set_fullscreen can still give the old state.
  return nlohmann::ordered_json(has_state(window, GDK_WINDOW_STATE_FULLSCREEN));
}
WindowAnswer is_minimized(NativeWindow* window) {
  return nlohmann::ordered_json(has_state(window, GDK_WINDOW_STATE_ICONIFIED));
}
WindowAnswer is_maximized(NativeWindow* window) {
  // gboolean is an int; the comparison turns it into a bool, so that the page gets true or false
  // and not 1 or 0. The queries below do the same.
  return nlohmann::ordered_json(gtk_window_is_maximized(gtk(window)) != FALSE);
}
WindowAnswer is_focused(NativeWindow* window) {
  return nlohmann::ordered_json(gtk_window_is_active(gtk(window)) != FALSE);
}
WindowAnswer is_decorated(NativeWindow* window) {
  return nlohmann::ordered_json(gtk_window_get_decorated(gtk(window)) != FALSE);
}
WindowAnswer is_resizable(NativeWindow* window) {
  return nlohmann::ordered_json(gtk_window_get_resizable(gtk(window)) != FALSE);
}
// GTK has no maximize switch of its own: a window that cannot be resized cannot be maximized.
WindowAnswer is_maximizable(NativeWindow* window) { return is_resizable(window); }
// Window managers offer minimizing for ordinary top-level windows.
WindowAnswer is_minimizable(NativeWindow* window) {
  return nlohmann::ordered_json(gtk_window_get_type_hint(gtk(window)) ==
                                GDK_WINDOW_TYPE_HINT_NORMAL);
}
WindowAnswer is_closable(NativeWindow* window) {
  return nlohmann::ordered_json(gtk_window_get_deletable(gtk(window)) != FALSE);
}
WindowAnswer is_visible(NativeWindow* window) {
  // This is the widget's own shown flag: a minimized or covered window still counts as visible.
  return nlohmann::ordered_json(gtk_widget_get_visible(window->window) != FALSE);
}
WindowAnswer is_enabled(NativeWindow* window) {
  return nlohmann::ordered_json(gtk_widget_get_sensitive(window->window) != FALSE);
}
WindowAnswer is_always_on_top(NativeWindow* window) {
  return nlohmann::ordered_json(has_state(window, GDK_WINDOW_STATE_ABOVE));
}

WindowAnswer title(NativeWindow* window) {
  const char* text = gtk_window_get_title(gtk(window));
  // GTK returns null for a window that never had a title; the page then gets an empty string.
  return nlohmann::ordered_json(text ? text : "");
}

// "dark" when the process prefers the dark variant or its theme is a dark one, else "light".
WindowAnswer theme(NativeWindow*) {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  // g_object_get hands out a newly allocated copy of the theme name, which must be freed once
  // theme_name holds its text.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
               nullptr);
  const std::string theme_name = base::ascii_lower(name ? name : "");
  g_free(name);
  // Any theme name containing "dark" counts, whatever its case: "Adwaita-dark" answers "dark" even
  // when prefer_dark is off.
  const bool dark = prefer_dark || theme_name.find("dark") != std::string::npos;
  return nlohmann::ordered_json(dark ? "dark" : "light");
}

WindowAnswer current_monitor(NativeWindow* window) {
  auto monitor = window_current_monitor(*window);
  // Null when the window is on no known monitor.
  return monitor ? monitor_json(*monitor) : nlohmann::ordered_json();
}

WindowAnswer available_monitors() {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& monitor : display_monitors()) list.push_back(monitor_json(monitor));
  return list;
}

// The display's primary monitor; the first one when the display names none.
WindowAnswer primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  const auto monitors = display_monitors();
  // The empty check also protects the front() call at the end.
  if (!display || monitors.empty()) return nlohmann::ordered_json();
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  for (int i = 0; primary && i < static_cast<int>(monitors.size()); ++i) {
    // Relies on display_monitors() listing monitors in GDK's index order, since entry i is
    // answered for GDK's monitor i.
    if (gdk_display_get_monitor(display, i) == primary) return monitor_json(monitors[i]);
  }
  return monitor_json(monitors.front());
}

// {x, y} in physical pixels; null when no monitor contains the point.
WindowAnswer monitor_from_point(double x, double y) {
  for (const auto& m : display_monitors()) {
    // The right and bottom edges are exclusive: with two 1920-wide monitors side by side from x =
    // 0, x = 1919.5 is on the first and x = 1920 on the second. Where monitors overlap, the first
    // listed wins.
    if (x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height) {
      return monitor_json(m);
    }
  }
  return nlohmann::ordered_json();
}

// Where the pointer is on the screen, physical pixels.
WindowAnswer cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  // A missing display, seat or pointer all end here, as each step above passes null along.
  if (!pointer) return base::err("no pointer on this display");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  // GDK gives the pointer in logical pixels, so the monitor under it supplies the factor: (300,
  // 200) at scale 2 becomes (600, 400).
  const int factor = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
  return position_json(x * factor, y * factor);
}

WindowAnswer get_all_windows(const Request& request) {
  nlohmann::ordered_json labels = nlohmann::ordered_json::array();
  // Plain label strings, unlike get_all_webviews, which answers objects.
  for (const auto& [label, window] : request.app.state()->windows) labels.push_back(label);
  return labels;
}

// The title bar's double click: maximizes a resizable window, or restores a maximized one.
WindowAnswer internal_toggle_maximize(NativeWindow* window) {
  // A window that cannot be resized is left as it is, even when maximized, and the page gets the
  // same null answer.
  if (!gtk_window_get_resizable(gtk(window))) return nlohmann::ordered_json();
  if (gtk_window_is_maximized(gtk(window))) {
    gtk_window_unmaximize(gtk(window));
  } else {
    gtk_window_maximize(gtk(window));
  }
  return nlohmann::ordered_json();
}

// Android's activity and iOS's scene: nothing on this desktop corresponds to them.
WindowAnswer unsupported(const Request& request) {
  // The request's own name goes into the message, so one function serves several commands.
  return base::err(not_supported_text(request.name));
}

// The strings after a command's name are the argument keys, in the order of the function's
// parameters; a Request parameter takes no key.
constexpr PluginCommand<> kQueries[] = {
    command<inner_position>("inner_position", "label"),
    command<outer_position>("outer_position", "label"),
    command<inner_size>("inner_size", "label"),
    command<outer_size>("outer_size", "label"),
    command<scale_factor>("scale_factor", "label"),
    command<is_fullscreen>("is_fullscreen", "label"),
    command<is_minimized>("is_minimized", "label"),
    command<is_maximized>("is_maximized", "label"),
    command<is_focused>("is_focused", "label"),
    command<is_decorated>("is_decorated", "label"),
    command<is_resizable>("is_resizable", "label"),
    command<is_maximizable>("is_maximizable", "label"),
    command<is_minimizable>("is_minimizable", "label"),
    command<is_closable>("is_closable", "label"),
    command<is_visible>("is_visible", "label"),
    command<is_enabled>("is_enabled", "label"),
    command<is_always_on_top>("is_always_on_top", "label"),
    command<title>("title", "label"),
    command<theme>("theme", "label"),
    command<current_monitor>("current_monitor", "label"),
    command<internal_toggle_maximize>("internal_toggle_maximize", "label"),
    command<available_monitors>("available_monitors"),
    command<primary_monitor>("primary_monitor"),
    command<monitor_from_point>("monitor_from_point", "x", "y"),
    command<cursor_position>("cursor_position"),
    command<get_all_windows>("get_all_windows"),
    command<unsupported>("activity_name"),
    command<unsupported>("scene_identifier"),
};

}  // namespace

// The span only points at the table, which has static storage and so outlives every user;
// make_window_plugin joins it with kChanges.
std::span<const PluginCommand<>> window_queries() { return kQueries; }

}  // namespace webshell
