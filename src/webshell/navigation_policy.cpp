#include "webshell/navigation_policy.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/log.h"
#include "webshell/app_state.h"

namespace webshell {

namespace {

constexpr std::string_view kLogTarget = "webshell::navigation";

bool scheme_char(char c) { return g_ascii_isalnum(c) || c == '+' || c == '-' || c == '.'; }

// The scheme in lower case, or "" when `uri` does not begin with one.
std::string scheme_of(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0 || !g_ascii_isalpha(uri.front())) return {};
  std::string scheme;
  for (char c : uri.substr(0, colon)) {
    if (!scheme_char(c)) return {};
    scheme += g_ascii_tolower(c);
  }
  return scheme;
}

bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

Destination classify_destination(const AppConfig& config, std::string_view uri) {
  const std::string scheme = scheme_of(uri);
  if (scheme.empty()) return Destination::refused;
  std::string_view rest = uri.substr(scheme.size() + 1);
  if (iequal(scheme, config.scheme)) {
    if (!rest.starts_with("//")) return Destination::refused;
    rest.remove_prefix(2);
    const auto host = rest.substr(0, rest.find_first_of("/?#"));
    return iequal(host, "localhost") ? Destination::own : Destination::refused;
  }
  if (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel") {
    return Destination::desktop;
  }
  if (scheme == "data" || scheme == "blob") return Destination::frame_only;
  if (scheme == "about") {
    const auto page = rest.substr(0, rest.find_first_of("?#"));
    if (page == "blank" || page == "srcdoc") return Destination::frame_only;
  }
  return Destination::refused;
}

void hand_to_desktop(AppState& state, const std::string& uri) {
  // The media server's addresses are the pages' own files behind a secret: no browser gets one.
  if (state.media_server && state.media_server->serves(uri)) {
    base::log::warn(kLogTarget, "dropped an address of the media server");
    return;
  }
  if (!state.open_external) {
    base::log::warn(kLogTarget, "no URL opener: dropped " + uri);
    return;
  }
  state.open_external(uri);
}

namespace {

struct PolicyData {
  std::weak_ptr<AppState> state;
  std::string label;
};

bool web_scheme(std::string_view uri) {
  const auto scheme = scheme_of(uri);
  return scheme == "http" || scheme == "https";
}

void decide_navigation(AppState& state, const std::string& label,
                       WebKitNavigationPolicyDecision* decision, bool new_window) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(decision);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* raw = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string uri = raw ? raw : "";
  auto* policy = WEBKIT_POLICY_DECISION(decision);
  const Destination destination = classify_destination(state.config, uri);
  if (new_window) {
    // No second window ever: an address for the desktop goes there, the rest nowhere.
    webkit_policy_decision_ignore(policy);
    if (destination == Destination::desktop) {
      hand_to_desktop(state, uri);
    } else {
      base::log::warn(kLogTarget, "window " + label + ": refused a new window for " + uri);
    }
    return;
  }
  switch (destination) {
    case Destination::own:
    case Destination::frame_only:
      webkit_policy_decision_use(policy);
      return;
    case Destination::desktop:
      if (web_scheme(uri)) {
        // A frame of the page may show it. WebKit does not say here whether the main frame
        // is meant: the main frame's response is refused and handed to the desktop instead.
        webkit_policy_decision_use(policy);
      } else {
        // mailto: and tel: never load in a web view.
        webkit_policy_decision_ignore(policy);
        hand_to_desktop(state, uri);
      }
      return;
    case Destination::refused:
      webkit_policy_decision_ignore(policy);
      base::log::warn(kLogTarget, "window " + label + ": refused a navigation to " + uri);
      return;
  }
}

void decide_response(AppState& state, const std::string& label,
                     WebKitResponsePolicyDecision* decision) {
  auto* policy = WEBKIT_POLICY_DECISION(decision);
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  const char* raw = response ? webkit_uri_response_get_uri(response) : nullptr;
  const std::string uri = raw ? raw : "";
  if (webkit_response_policy_decision_is_main_frame_main_resource(decision)) {
    const Destination destination = classify_destination(state.config, uri);
    if (destination != Destination::own) {
      // The window never shows another page; the desktop's browser gets the address.
      webkit_policy_decision_ignore(policy);
      if (destination == Destination::desktop) {
        hand_to_desktop(state, uri);
      } else {
        base::log::warn(kLogTarget, "window " + label + ": refused a page from " + uri);
      }
      return;
    }
  }
  // What WebKit cannot show it would download: that is never done here.
  if (!webkit_response_policy_decision_is_mime_type_supported(decision)) {
    webkit_policy_decision_ignore(policy);
    base::log::warn(kLogTarget, "window " + label + ": refused a download from " + uri);
    return;
  }
  webkit_policy_decision_use(policy);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer user_data) {
  auto* data = static_cast<PolicyData*>(user_data);
  auto state = data->state.lock();
  if (!state) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      decide_navigation(*state, data->label, WEBKIT_NAVIGATION_POLICY_DECISION(decision), false);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      decide_navigation(*state, data->label, WEBKIT_NAVIGATION_POLICY_DECISION(decision), true);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      decide_response(*state, data->label, WEBKIT_RESPONSE_POLICY_DECISION(decision));
      return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open() asks for a new web view directly, without a new-window decision: no second
// window is ever made, and an address for the desktop goes there.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer user_data) {
  auto* data = static_cast<PolicyData*>(user_data);
  auto state = data->state.lock();
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* raw = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!state || !raw) return nullptr;
  if (classify_destination(state->config, raw) == Destination::desktop) {
    hand_to_desktop(*state, raw);
  } else {
    base::log::warn(kLogTarget, "window " + data->label + ": refused a new window for " + raw);
  }
  return nullptr;
}

// A main-frame load of a remote page that failed before any response (no connection, a
// certificate the web view does not trust) still goes to the desktop's browser, which may
// well reach it; WebKit's error page, which would show in the window, is not loaded.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                        gpointer user_data) {
  auto* data = static_cast<PolicyData*>(user_data);
  auto state = data->state.lock();
  if (!state || !failing_uri) return FALSE;
  const Destination destination = classify_destination(state->config, failing_uri);
  if (destination == Destination::own) return FALSE;
  // A load this policy ended itself was handed over (or refused) already.
  const bool ended_here =
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
  if (destination == Destination::desktop && !ended_here) hand_to_desktop(*state, failing_uri);
  return TRUE;
}

gboolean on_load_failed_with_tls_errors(WebKitWebView* view, gchar* failing_uri, GTlsCertificate*,
                                        GTlsCertificateFlags, gpointer user_data) {
  return on_load_failed(view, WEBKIT_LOAD_STARTED, failing_uri, nullptr, user_data);
}

// The last guard: a page of another address that was committed all the same (an about:blank
// or blob: document has no response to refuse) is left again at once.
void on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer user_data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* data = static_cast<PolicyData*>(user_data);
  auto state = data->state.lock();
  if (!state) return;
  const char* raw = webkit_web_view_get_uri(webview);
  const std::string uri = raw ? raw : "";
  if (classify_destination(state->config, uri) == Destination::own) return;
  base::log::warn(kLogTarget, "window " + data->label + ": left a page of " + uri);
  if (webkit_web_view_can_go_back(webview)) {
    webkit_web_view_go_back(webview);
  } else {
    webkit_web_view_stop_loading(webview);
  }
}

}  // namespace

void install_navigation_policy(const std::shared_ptr<AppState>& state, WebKitWebView* webview,
                               const std::string& label) {
  const auto free_data = [](gpointer d, GClosure*) { delete static_cast<PolicyData*>(d); };
  g_signal_connect_data(webview, "decide-policy", G_CALLBACK(on_decide_policy),
                        new PolicyData{state, label}, free_data, GConnectFlags(0));
  g_signal_connect_data(webview, "load-changed", G_CALLBACK(on_load_changed),
                        new PolicyData{state, label}, free_data, GConnectFlags(0));
  g_signal_connect_data(webview, "create", G_CALLBACK(on_create), new PolicyData{state, label},
                        free_data, GConnectFlags(0));
  g_signal_connect_data(webview, "load-failed", G_CALLBACK(on_load_failed),
                        new PolicyData{state, label}, free_data, GConnectFlags(0));
  g_signal_connect_data(webview, "load-failed-with-tls-errors",
                        G_CALLBACK(on_load_failed_with_tls_errors), new PolicyData{state, label},
                        free_data, GConnectFlags(0));
}

void refuse_downloads(WebKitWebContext* context) {
  g_signal_connect(
      context, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download) {
        // Should the cancel come too late for the response, no destination is ever given.
        g_signal_connect(download, "decide-destination",
                         G_CALLBACK(+[](WebKitDownload* d, gchar*) -> gboolean {
                           webkit_download_cancel(d);
                           return TRUE;
                         }),
                         nullptr);
        WebKitURIRequest* request = webkit_download_get_request(download);
        const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        base::log::warn(kLogTarget, std::string("refused a download of ") + (uri ? uri : "?"));
        webkit_download_cancel(download);
      }),
      nullptr);
}

}  // namespace webshell
