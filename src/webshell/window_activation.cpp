// Bringing a window forward on behalf of another launch. Desktops refuse to let a running
// program raise itself ("focus stealing prevention") unless it shows the proof the desktop gave
// the launch the user just made: on X11 the startup-notification id, whose "_TIME<n>" part is
// the time of the user's action; on Wayland an activation token.
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <charconv>
#include <string>

#include "webshell/native_window.h"

namespace webshell {

namespace {

// The time stamp of a startup id "..._TIME<n>"; GDK_CURRENT_TIME without one.
guint32 startup_time(const std::string& startup_id) {
  const auto at = startup_id.rfind("_TIME");
  if (at == std::string::npos) return GDK_CURRENT_TIME;
  const std::string_view digits = std::string_view(startup_id).substr(at + 5);
  guint32 value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return GDK_CURRENT_TIME;
  }
  return value;
}

}  // namespace

void window_focus(NativeWindow& window, const WindowActivation* activation) {
  GtkWindow* gtk_window = GTK_WINDOW(window.window);
  if (activation && !activation->empty()) {
    GdkDisplay* display = gtk_widget_get_display(window.window);
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
      // GDK hands the display's startup id to xdg-activation when the window is presented.
      const std::string& token =
          activation->token.empty() ? activation->startup_id : activation->token;
      gdk_wayland_display_set_startup_notification_id(display, token.c_str());
      gtk_window_present(gtk_window);
      return;
    }
#endif
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display) && !activation->startup_id.empty()) {
      // Marks the window with the id (which also ends the launcher's busy cursor) and takes
      // the user's time stamp from it; presenting with that time lets the window manager see
      // that the user asked for this window.
      gtk_window_set_startup_id(gtk_window, activation->startup_id.c_str());
      gtk_window_present_with_time(gtk_window, startup_time(activation->startup_id));
      return;
    }
#endif
    (void)display;
  }
  gtk_window_present(gtk_window);
}

}  // namespace webshell
