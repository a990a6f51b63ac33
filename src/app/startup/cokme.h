// The web-view crash watchdog of the window "oyun": when the web process behind its web view
// goes away the page is reloaded; when the process that hosts every web view goes away the
// whole program restarts. Each action is preceded by one warning record under
// "app_lib::cokme". Installed once by the setup hook; never removed.
#pragma once

#include <functional>
#include <string_view>

#include "webshell/app.h"

namespace app {

inline constexpr std::string_view crash_log_target = "app_lib::cokme";
inline constexpr std::string_view render_exit_record =
    "[cokme] WebView2 cizim sureci oldu, sayfa yeniden yukleniyor";
inline constexpr std::string_view browser_exit_record =
    "[cokme] WebView2 tarayici sureci oldu, uygulama yeniden baslatiliyor";

enum class ProcessFailedKind {
  browser_process_exited,  // the process hosting every web view is gone: restart the program
  render_process_exited,   // the web process of one web view is gone: reload that web view
  other,                   // anything else: left alone
};

// The kind of a WebKitGTK "web-process-terminated" reason. Every reason WebKitGTK reports
// (crashed, exceeded its memory limit, terminated through the API) is the loss of one web
// view's web process, so each is render_process_exited. WebKitGTK has no report that maps to
// browser_process_exited: the process hosting the web views is this program itself, and
// WebKitGTK starts a lost network process again by itself. A reason added later is other.
ProcessFailedKind process_failed_kind(int webkit_termination_reason);

// How the watchdog acts; the real ones reload the reporting web view and restart the program.
struct CrashResponse {
  std::function<void()> reload;
  std::function<void()> restart;  // does not return
};

// Handles one failure: a record (when a log sink takes it), then the reload or the restart.
// No counter, no back-off: every failure is handled alike.
void on_process_failed(ProcessFailedKind kind, const CrashResponse& response);

// Watches `webview` (main thread). The registration, holding `app` for the restart, lives as
// long as the web view. A null web view installs nothing, silently.
void install_crash_watchdog(WebKitWebView* webview, webshell::AppHandle app);

// The job the setup hook hands to WindowHandle::with_webview for the window "oyun".
struct CrashWatchdogInstaller {
  webshell::AppHandle app;
  void operator()(WebKitWebView* webview) const { install_crash_watchdog(webview, app); }
};

}  // namespace app
