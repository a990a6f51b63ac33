// Start-up to the first painted launcher page, and memory at rest, of the program against a
// bare WebKitGTK window that shows the same page from the same embedded assets:
//   webview_bench program|bare LAUNCHED_AT_MS REST_SECONDS
// LAUNCHED_AT_MS is the wall-clock time (ms since 1970) just before the process was started.
// Prints "first_paint_ms N" once the page has painted, then, after REST_SECONDS of rest,
// "pss_kib N processes M" for the process and every process below it, and exits.
#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/manifest/embedded_assets.h"
#include "app/manifest/kabuk_assets.h"
#include "app/startup/run.h"
#include "app/startup/setup_app.h"
#include "process_memory.h"
#include "webshell/app.h"

namespace {

double launched_at_ms = 0;
int rest_seconds = 5;

gboolean report_memory(gpointer) {
  const auto [pss, count] = bench::tree_pss_kib(getpid());
  std::printf("pss_kib %ld processes %d\n", pss, count);
  std::fflush(stdout);
  std::_Exit(0);
}

// The page's first contentful paint (Paint Timing), else the frame after the load.
constexpr const char* kPaintProbe = R"js(
  const paint = performance.getEntriesByName('first-contentful-paint')[0] ||
                performance.getEntriesByName('first-paint')[0];
  if (paint) return performance.timeOrigin + paint.startTime;
  return await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(
      () => r(performance.timeOrigin + performance.now()))));
)js";

void on_probe(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    std::fprintf(stderr, "probe failed: %s\n", error ? error->message : "?");
    std::_Exit(1);
  }
  const double painted = jsc_value_to_double(value);
  g_object_unref(value);
  std::printf("first_paint_ms %.1f\n", painted - launched_at_ms);
  std::fflush(stdout);
  g_timeout_add_seconds(static_cast<guint>(rest_seconds), report_memory, nullptr);
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  static bool probed = false;
  if (probed) return;
  probed = true;
  webkit_web_view_call_async_javascript_function(view, kPaintProbe, -1, nullptr, nullptr, nullptr,
                                                 nullptr, on_probe, nullptr);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* assets = static_cast<const app::EmbeddedAssets*>(data);
  std::string key = webkit_uri_scheme_request_get_path(request);
  auto bytes = assets->lookup(key);
  if (!bytes) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* type = key.ends_with(".html")  ? "text/html"
                     : key.ends_with(".svg") ? "image/svg+xml"
                     : key.ends_with(".woff2") ? "font/woff2"
                     : key.ends_with(".webp") ? "image/webp"
                                              : "application/octet-stream";
  GBytes* body = g_bytes_new(bytes->data(), bytes->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes->size()), type);
  g_object_unref(stream);
  g_bytes_unref(body);
}

int run_bare() {
  gtk_init(nullptr, nullptr);
  static app::EmbeddedAssets assets(app::kabuk_assets());
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "app", serve, &assets, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1600, 900);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  const GdkRGBA background{5 / 255.0, 7 / 255.0, 12 / 255.0, 1};
  webkit_web_view_set_background_color(view, &background);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, "app://localhost/kabuk.html");
  gtk_main();
  return 0;
}

int run_program() {
  auto startup = app::configure_application();
  startup.builder.setup([](webshell::AppHandle app) -> base::Result<void> {
    auto done = app::setup_app(app);
    auto window = app.window("oyun");
    if (window) {
      (void)window->with_webview([](WebKitWebView* view) {
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
      });
    }
    return done;
  });
  auto ran = startup.builder.run(std::move(startup.config));
  if (!ran) std::fprintf(stderr, "%s\n", ran.error().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s program|bare LAUNCHED_AT_MS REST_SECONDS\n", argv[0]);
    return 2;
  }
  launched_at_ms = std::atof(argv[2]);
  rest_seconds = std::atoi(argv[3]);
  const std::string mode = argv[1];
  return mode == "bare" ? run_bare() : run_program();
}
