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
#include "webshell/plugins/window/window_command.h"

namespace webshell {

namespace embedded {
extern const std::string_view webview_js;
}

namespace {

base::Result<NativeWindow*> webview_window(const Request& request, bool caller_by_default) {
  std::string label;
  if (caller_by_default && !find_arg(request, "label")) {
    auto caller = take_window(request);
    if (!caller) return std::move(caller).take_error();
    label = *caller;
  } else {
    auto given = take_string(request, "label");
    if (!given) return std::move(given).take_error();
    label = *given;
  }
  NativeWindow* window = find_window(*request.app.state(), label);
  if (!window) return base::err("webview not found");
  return window;
}

void get_all_webviews(Request& request) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& [label, window] : request.app.state()->windows) {
    nlohmann::ordered_json entry;
    entry["label"] = label;
    entry["windowLabel"] = label;
    list.push_back(std::move(entry));
  }
  request.responder.resolve(std::move(list));
}

void webview_position(Request& request) {
  auto window = webview_window(request, false);
  if (!window) return request.responder.reject(window.error());
  GtkWidget* view = GTK_WIDGET((*window)->webview);
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(view, (*window)->window, 0, 0, &x, &y);
  const int scale = gtk_widget_get_scale_factor(view);
  request.responder.resolve(position_json(x * scale, y * scale));
}

void webview_size(Request& request) {
  auto window = webview_window(request, false);
  if (!window) return request.responder.reject(window.error());
  GtkWidget* view = GTK_WIDGET((*window)->webview);
  const int scale = gtk_widget_get_scale_factor(view);
  request.responder.resolve(size_json(gtk_widget_get_allocated_width(view) * scale,
                                      gtk_widget_get_allocated_height(view) * scale));
}

void toggle_devtools(Request& request) {
  auto window = webview_window(request, true);
  if (!window) return request.responder.reject(window.error());
  WebKitWebView* view = (*window)->webview;
  if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view))) {
    return request.responder.reject("devtools are disabled for this window");
  }
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
  if (webkit_web_inspector_get_web_view(inspector)) {
    webkit_web_inspector_close(inspector);
  } else {
    webkit_web_inspector_show(inspector);
  }
  request.responder.resolve(nullptr);
}

constexpr Command kCommands[] = {
    {"get_all_webviews", get_all_webviews},
    {"webview_position", webview_position},
    {"webview_size", webview_size},
    {"internal_toggle_devtools", toggle_devtools},
};

class WebviewPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "webview"; }
  std::string page_script() const override { return page_part(embedded::webview_js); }
  bool handle(Request& request, std::string_view command) override {
    return run_command(kCommands, request, command);
  }
};

}  // namespace

std::unique_ptr<Plugin> make_webview_plugin() { return std::make_unique<WebviewPlugin>(); }

}  // namespace webshell
