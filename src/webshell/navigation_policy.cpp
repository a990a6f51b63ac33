#include "webshell/navigation_policy.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/log.h"
#include "webshell/app_state.h"
#include "webshell/hand_over_gate.h"

namespace webshell {

namespace {

constexpr std::string_view kLogTarget = "webshell::navigation";

}  // namespace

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

// One web view's policy, shared by its signal handlers.
struct PolicyData {
  std::weak_ptr<AppState> state;
  std::string label;
  std::shared_ptr<HandOverGate> gate;
  std::string last_own_page;  // the latest page of the app's the main frame committed
};

PolicyData& data_of(gpointer user_data) {
  return **static_cast<std::shared_ptr<PolicyData>*>(user_data);
}

bool web_scheme(std::string_view uri) {
  const auto scheme = scheme_of(uri);
  return scheme == "http" || scheme == "https";
}

// The one way out to the desktop: only what the player asked for (see hand_over_gate.h).
// Anything else is dropped without a word to the page.
void hand_over(AppState& state, const PolicyData& data, const std::string& uri,
               const std::optional<HandOverGate::Gesture>& gesture) {
  if (data.gate->admit(gesture, !web_scheme(uri))) {
    hand_to_desktop(state, uri);
    return;
  }
  base::log::info(kLogTarget, "window " + data.label + ": dropped " + uri +
                                  (gesture ? " (not the player's press)" : " (no user gesture)"));
}

std::optional<HandOverGate::Gesture> gesture_of(const PolicyData& data,
                                                WebKitNavigationAction* action) {
  return data.gate->gesture(action && webkit_navigation_action_is_user_gesture(action));
}

void decide_navigation(AppState& state, const PolicyData& data,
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
      hand_over(state, data, uri, gesture_of(data, action));
    } else {
      base::log::warn(kLogTarget, "window " + data.label + ": refused a new window for " + uri);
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
        // A frame of the page may show it. In the top frame the filter stops it before its
        // request is sent, and the stop hands it over with the gesture kept here.
        data.gate->note_navigation(uri, gesture_of(data, action));
        webkit_policy_decision_use(policy);
      } else {
        // mailto: and tel: never load in a web view.
        webkit_policy_decision_ignore(policy);
        hand_over(state, data, uri, gesture_of(data, action));
      }
      return;
    case Destination::refused:
      webkit_policy_decision_ignore(policy);
      base::log::warn(kLogTarget, "window " + data.label + ": refused a navigation to " + uri);
      return;
  }
}

void decide_response(AppState& state, const PolicyData& data,
                     WebKitResponsePolicyDecision* decision) {
  auto* policy = WEBKIT_POLICY_DECISION(decision);
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  const char* raw = response ? webkit_uri_response_get_uri(response) : nullptr;
  const std::string uri = raw ? raw : "";
  if (webkit_response_policy_decision_is_main_frame_main_resource(decision)) {
    const Destination destination = classify_destination(state.config, uri);
    if (destination != Destination::own) {
      // The last guard, should a remote page's answer get this far: the window never shows it.
      webkit_policy_decision_ignore(policy);
      if (destination == Destination::desktop) {
        hand_over(state, data, uri, data.gate->take_navigation(uri));
      } else {
        base::log::warn(kLogTarget, "window " + data.label + ": refused a page from " + uri);
      }
      return;
    }
  }
  // What WebKit cannot show it would download: that is never done here.
  if (!webkit_response_policy_decision_is_mime_type_supported(decision)) {
    webkit_policy_decision_ignore(policy);
    base::log::warn(kLogTarget, "window " + data.label + ": refused a download from " + uri);
    return;
  }
  webkit_policy_decision_use(policy);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer user_data) {
  auto* data = &data_of(user_data);
  auto state = data->state.lock();
  if (!state) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      decide_navigation(*state, *data, WEBKIT_NAVIGATION_POLICY_DECISION(decision), false);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      decide_navigation(*state, *data, WEBKIT_NAVIGATION_POLICY_DECISION(decision), true);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      decide_response(*state, *data, WEBKIT_RESPONSE_POLICY_DECISION(decision));
      return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open() asks for a new web view directly, without a new-window decision: no second
// window is ever made, and an address for the desktop goes there.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer user_data) {
  auto* data = &data_of(user_data);
  auto state = data->state.lock();
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* raw = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!state || !raw) return nullptr;
  if (classify_destination(state->config, raw) == Destination::desktop) {
    hand_over(*state, *data, raw, gesture_of(*data, action));
  } else {
    base::log::warn(kLogTarget, "window " + data->label + ": refused a new window for " + raw);
  }
  return nullptr;
}

// A main-frame load of a remote page ends here: stopped by the top-frame filter before its
// request was sent (or, without the filter, failed before any response). The desktop's browser
// may get it; WebKit's error page, which would show in the window, is not loaded.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                        gpointer user_data) {
  auto* data = &data_of(user_data);
  auto state = data->state.lock();
  if (!state || !failing_uri) return FALSE;
  const Destination destination = classify_destination(state->config, failing_uri);
  if (destination == Destination::own) return FALSE;
  // A load this policy ended itself was handed over (or refused) already.
  const bool ended_here =
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
  if (destination == Destination::desktop && !ended_here) {
    hand_over(*state, *data, failing_uri, data->gate->take_navigation(failing_uri));
  }
  return TRUE;
}

gboolean on_load_failed_with_tls_errors(WebKitWebView* view, gchar* failing_uri, GTlsCertificate*,
                                        GTlsCertificateFlags, gpointer user_data) {
  return on_load_failed(view, WEBKIT_LOAD_STARTED, failing_uri, nullptr, user_data);
}

// The last guard: a page of another address that was committed all the same (an about:blank
// document has no response to refuse) is left again at once: back in the history, or, where a
// script replaced the history entry of the page (a navigation before the page finished
// loading does), to the app's page it was on.
void on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer user_data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* data = &data_of(user_data);
  auto state = data->state.lock();
  if (!state) return;
  const char* raw = webkit_web_view_get_uri(webview);
  const std::string uri = raw ? raw : "";
  if (classify_destination(state->config, uri) == Destination::own) {
    data->last_own_page = uri;
    return;
  }
  base::log::warn(kLogTarget, "window " + data->label + ": left a page of " + uri);
  if (webkit_web_view_can_go_back(webview)) {
    webkit_web_view_go_back(webview);
  } else if (!data->last_own_page.empty()) {
    webkit_web_view_load_uri(webview, data->last_own_page.c_str());
  } else {
    webkit_web_view_stop_loading(webview);
  }
}

// The player's presses, counted before WebKit handles them (the signals run their class
// handler last). Synthetic DOM events never come this way.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer user_data) {
  if (event->type == GDK_BUTTON_PRESS) data_of(user_data).gate->on_press();
  return FALSE;
}

gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer user_data) {
  data_of(user_data).gate->on_press();
  return FALSE;
}

gboolean on_touch(GtkWidget*, GdkEventTouch* event, gpointer user_data) {
  if (event->type == GDK_TOUCH_BEGIN) data_of(user_data).gate->on_press();
  return FALSE;
}

}  // namespace

void install_navigation_policy(const std::shared_ptr<AppState>& state, WebKitWebView* webview,
                               const std::string& label, std::shared_ptr<HandOverGate> gate) {
  auto data = std::make_shared<PolicyData>(PolicyData{state, label, std::move(gate), {}});
  const auto free_data = [](gpointer d, GClosure*) {
    delete static_cast<std::shared_ptr<PolicyData>*>(d);
  };
  const auto connect = [&](const char* signal, GCallback callback) {
    g_signal_connect_data(webview, signal, callback, new std::shared_ptr<PolicyData>(data),
                          free_data, GConnectFlags(0));
  };
  connect("decide-policy", G_CALLBACK(on_decide_policy));
  connect("load-changed", G_CALLBACK(on_load_changed));
  connect("create", G_CALLBACK(on_create));
  connect("load-failed", G_CALLBACK(on_load_failed));
  connect("load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls_errors));
  connect("button-press-event", G_CALLBACK(on_button_press));
  connect("key-press-event", G_CALLBACK(on_key_press));
  connect("touch-event", G_CALLBACK(on_touch));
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
