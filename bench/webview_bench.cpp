// Start-up to the first painted launcher page, and memory at rest, of the program against a
// bare WebKitGTK window that shows the same page from the same embedded assets, in the same
// state:
//   webview_bench program LAUNCHED_AT_MS REST_SECONDS
//   webview_bench bare LAUNCHED_AT_MS REST_SECONDS ANSWERS_FILE
// LAUNCHED_AT_MS is the wall-clock time (ms since 1970) just before the process was started.
//
// The page runs its real flow in both. The program's page talks to the program through its
// bridge; the program records every command the page sent and the answer it got. The bare
// window has no bridge of its own: a stand-in gives the page, command by command, the answers
// the program gave (ANSWERS_FILE, the "answers" line of a program run), so the page ends in
// the same state without the framework behind it. Both turn WebKit's web-process sandbox on
// where bubblewrap works on this machine, the same way.
//
// Prints "first_paint_ms N" once the page has painted; after REST_SECONDS of rest
// "pss_kib N processes M" for the process and every process below it, "sandbox on|off
// web_processes N" (on: every web process runs in a PID namespace of its own), "state JSON"
// (the page's classes and visible text) and, for the program, "answers JSON"; then it exits.
#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "app/manifest/embedded_assets.h"
#include "app/manifest/kabuk_assets.h"
#include "app/startup/run.h"
#include "app/startup/setup_app.h"
#include "process_memory.h"
#include "webshell/app.h"
#include "webshell/sandbox.h"

namespace {

double launched_at_ms = 0;
int rest_seconds = 5;

WebKitWebView* measured_view = nullptr;

// In the program's page, after the bridge's own scripts: every command and its answer.
constexpr const char* kRecorder = R"js(
(() => {
  const bridge = window.__KABUK__;
  if (!bridge || !bridge.core) return;
  const invoke = bridge.core.invoke;
  const answers = [];
  Object.defineProperty(window, '__benchAnswers', { value: answers });
  bridge.core = Object.freeze({
    invoke: (command, args) => {
      const entry = { command: command };
      answers.push(entry);
      return invoke(command, args).then(
        (value) => { entry.value = value === undefined ? null : value; return value; },
        (error) => {
          entry.error = typeof error === 'string' ? error : String(error && error.message);
          throw error;
        });
    },
  });
})();
)js";

// The bare window's stand-in for the bridge: each command gets the answer the program gave
// to the same command at the same turn; a command the program never answered stays pending.
constexpr const char* kStandIn = R"js(
(() => {
  const turns = new Map();
  for (const entry of ANSWERS) {
    if (!turns.has(entry.command)) turns.set(entry.command, []);
    turns.get(entry.command).push(entry);
  }
  const invoke = (command) => {
    const entry = (turns.get(command) || []).shift();
    if (!entry) return Promise.resolve(null);
    if ('value' in entry) return Promise.resolve(entry.value);
    if ('error' in entry) return Promise.reject(entry.error);
    return new Promise(() => {});
  };
  window.__KABUK__ = {
    core: Object.freeze({ invoke: invoke }),
    event: Object.freeze({ listen: async () => async () => {} }),
    app: Object.freeze({ getVersion: () => invoke('plugin:app|version') }),
  };
})();
)js";

// What the page shows, and the program's record of answers.
constexpr const char* kStateProbe = R"js(
  return JSON.stringify({
    state: { classes: document.body.className, text: document.body.innerText },
    answers: window.__benchAnswers || null,
  });
)js";

void add_page_script(WebKitWebView* view, const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
  webkit_user_script_unref(script);
}

void on_state(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    std::fprintf(stderr, "state probe failed: %s\n", error ? error->message : "?");
    std::_Exit(1);
  }
  char* text = jsc_value_to_string(value);
  std::printf("page %s\n", text);
  g_free(text);
  g_object_unref(value);
  std::fflush(stdout);
  std::_Exit(0);
}

gboolean report_at_rest(gpointer) {
  const auto [pss, count] = bench::tree_pss_kib(getpid());
  std::printf("pss_kib %ld processes %d\n", pss, count);
  const auto [sandboxed, web] = bench::sandboxed_web_processes(getpid());
  std::printf("sandbox %s web_processes %d\n", web > 0 && sandboxed == web ? "on" : "off", web);
  std::fflush(stdout);
  webkit_web_view_call_async_javascript_function(measured_view, kStateProbe, -1, nullptr, nullptr,
                                                 nullptr, nullptr, on_state, nullptr);
  return G_SOURCE_REMOVE;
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
  g_timeout_add_seconds(static_cast<guint>(rest_seconds), report_at_rest, nullptr);
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  static bool probed = false;
  if (probed) return;
  probed = true;
  measured_view = view;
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
  const char* type = key.ends_with(".html")    ? "text/html"
                     : key.ends_with(".svg")   ? "image/svg+xml"
                     : key.ends_with(".woff2") ? "font/woff2"
                     : key.ends_with(".webp")  ? "image/webp"
                                               : "application/octet-stream";
  GBytes* body = g_bytes_new(bytes->data(), bytes->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes->size()), type);
  g_object_unref(stream);
  g_bytes_unref(body);
}

int run_bare(const std::string& answers_file) {
  std::ifstream in(answers_file);
  const std::string answers{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (answers.empty()) {
    std::fprintf(stderr, "no answers in %s\n", answers_file.c_str());
    return 2;
  }
  gtk_init(nullptr, nullptr);
  static app::EmbeddedAssets assets(app::kabuk_assets());
  WebKitWebContext* context = webkit_web_context_get_default();
  webshell::enable_sandbox_if_possible(context);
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
  std::string stand_in = kStandIn;
  stand_in.replace(stand_in.find("ANSWERS"), 7, answers);
  add_page_script(view, stand_in);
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
      // The window's first load has been asked for but not yet begun: the recorder is in
      // place, behind the bridge's scripts, before the page's first document starts.
      (void)window->with_webview([](WebKitWebView* view) {
        add_page_script(view, kRecorder);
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
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!(mode == "program" && argc == 4) && !(mode == "bare" && argc == 5)) {
    std::fprintf(stderr,
                 "usage: %s program LAUNCHED_AT_MS REST_SECONDS\n"
                 "       %s bare LAUNCHED_AT_MS REST_SECONDS ANSWERS_FILE\n",
                 argv[0], argv[0]);
    return 2;
  }
  launched_at_ms = std::atof(argv[2]);
  rest_seconds = std::atoi(argv[3]);
  return mode == "bare" ? run_bare(argv[4]) : run_program();
}
