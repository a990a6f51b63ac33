#include "app/startup/cokme.h"

#include <webkit2/webkit2.h>

#include "base/log.h"

namespace app {

ProcessFailedKind process_failed_kind(int webkit_termination_reason) {
  switch (webkit_termination_reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return ProcessFailedKind::render_process_exited;
    default:
      return ProcessFailedKind::other;
  }
}

void on_process_failed(ProcessFailedKind kind, const CrashResponse& response) {
  switch (kind) {
    case ProcessFailedKind::render_process_exited:
      base::log::warn(crash_log_target, render_exit_record);
      if (response.reload) response.reload();
      return;
    case ProcessFailedKind::browser_process_exited:
      base::log::warn(crash_log_target, browser_exit_record);
      if (response.restart) response.restart();
      return;
    case ProcessFailedKind::other:
      return;
  }
}

namespace {

// The closure behind the signal: owns the application handle for as long as the web view.
struct ProcessFailedCallback {
  webshell::AppHandle app;
};

void on_web_process_terminated(WebKitWebView* webview, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  const auto& callback = *static_cast<const ProcessFailedCallback*>(data);
  CrashResponse response;
  // The web view that reported, not one looked up by label. A renderer loss keeps the web view,
  // so this registration stays valid for every later reload.
  response.reload = [webview] { webkit_web_view_reload(webview); };
  response.restart = [&app = callback.app] { app.restart(); };
  on_process_failed(process_failed_kind(reason), response);
}

}  // namespace

void install_crash_watchdog(WebKitWebView* webview, webshell::AppHandle app) {
  if (!webview) return;
  g_signal_connect_data(
      webview, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
      new ProcessFailedCallback{std::move(app)},
      [](gpointer data, GClosure*) { delete static_cast<ProcessFailedCallback*>(data); },
      GConnectFlags(0));
}

}  // namespace app
