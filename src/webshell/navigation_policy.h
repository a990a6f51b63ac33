// Where the web views of the app may go. The main frame shows only the app's own pages:
// a link, script, form or refresh that leads elsewhere is handed to the desktop (http, https,
// mailto and tel, through the URL opener and its scope) while the window stays where it was;
// every other address is dropped. New-window requests are treated the same way, and nothing
// the web view would download is ever written.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "webshell/config.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace webshell {

struct AppState;

enum class Destination {
  own,         // "<scheme>://localhost/...": the app's pages
  desktop,     // http:, https:, mailto:, tel:: for the desktop's browser or mail client
  frame_only,  // about:blank, about:srcdoc, data:, blob:: content a frame may hold
  refused,     // any other scheme, or the app's scheme with another host
};

// Judges an address by its scheme (letter case ignored) and, for the app's scheme, its host.
Destination classify_destination(const AppConfig& config, std::string_view uri);

// The policy on one web view: decides its navigations, new-window requests and responses.
// WebKit does not say whether a navigation is the main frame's before its response, and a
// frame of the page may show a remote page: so an http(s) navigation goes ahead, and the main
// frame's response (or its failure) is where a remote page is refused and handed over.
// Main thread.
void install_navigation_policy(const std::shared_ptr<AppState>& state, WebKitWebView* webview,
                               const std::string& label);

// Cancels every download of the context before it has a destination. Main thread, once per
// context.
void refuse_downloads(WebKitWebContext* context);

// Hands an address to the desktop through the URL opener (its scope decides); without an
// opener the address is dropped. Main thread.
void hand_to_desktop(AppState& state, const std::string& uri);

}  // namespace webshell
