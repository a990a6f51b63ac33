// "plugin:webview|...": the web views of the pages. Each window holds one web view, labelled as
// its window. Physical pixels.
//   get_all_webviews -> [{label, windowLabel}]
//   webview_position {label} -> {x, y} of the web view inside its window (below a window menu)
//   webview_size {label} -> {width, height}
//   internal_toggle_devtools {label?}: opens the web inspector of the web view (the caller's when
//     no label is given), or closes it when open; only where the window's configuration allows
//     it, otherwise the answer is "devtools are disabled for this window".
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "webshell/app_state.h"
#include "webshell/plugins/args.h"
#include "webshell/plugins/core_plugins.h"
#include "webshell/plugins/table_plugin.h"
#include "webshell/plugins/window/window_command.h"

namespace webshell {

namespace embedded {
extern const std::string_view webview_js;
}

namespace {

// The window of the web view a page names: each window holds one, labelled as the window.
struct Webview {
  NativeWindow* window;
};

base::Result<Webview> webview_named(const Request& request, std::string_view,
                                    const std::string& label) {
  NativeWindow* window = find_window(*request.app.state(), label);
  if (!window) return base::err("webview not found");
  return Webview{window};
}

}  // namespace

template <>
struct ArgKind<Webview> : RefinedKind<std::string, webview_named> {};

namespace {

nlohmann::ordered_json get_all_webviews(const Request& request) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& [label, window] : request.app.state()->windows) {
    nlohmann::ordered_json entry;
    entry["label"] = label;
    entry["windowLabel"] = label;
    list.push_back(std::move(entry));
  }
  return list;
}

nlohmann::ordered_json webview_position(Webview webview) {
  GtkWidget* view = GTK_WIDGET(webview.window->webview);
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(view, webview.window->window, 0, 0, &x, &y);
  const int scale = gtk_widget_get_scale_factor(view);
  return position_json(x * scale, y * scale);
}

nlohmann::ordered_json webview_size(Webview webview) {
  GtkWidget* view = GTK_WIDGET(webview.window->webview);
  const int scale = gtk_widget_get_scale_factor(view);
  return size_json(gtk_widget_get_allocated_width(view) * scale,
                   gtk_widget_get_allocated_height(view) * scale);
}

base::Result<void> toggle_devtools(Webview webview) {
  WebKitWebView* view = webview.window->webview;
  if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view))) {
    return base::err("devtools are disabled for this window");
  }
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
  if (webkit_web_inspector_get_web_view(inspector)) {
    webkit_web_inspector_close(inspector);
  } else {
    webkit_web_inspector_show(inspector);
  }
  return {};
}

constexpr PluginCommand<> kCommands[] = {
    command<get_all_webviews>("get_all_webviews"),
    command<webview_position>("webview_position", "label"),
    command<webview_size>("webview_size", "label"),
    // The caller's web view when no label is given.
    command<toggle_devtools>("internal_toggle_devtools", or_caller("label")),
};

}  // namespace

std::unique_ptr<Plugin> make_webview_plugin() {
  return make_table_plugin("webview", kCommands, page_part("webview", embedded::webview_js));
}

}  // namespace webshell
