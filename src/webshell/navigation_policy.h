// Where the web views of the app may go. The main frame shows only the app's own pages; an
// address for the desktop (http, https, mailto and tel, through the URL opener and its scope)
// goes there only when the player asked for it (see hand_over_gate.h) while the window stays
// where it was; every other address is dropped. New-window requests are treated the same way,
// and nothing the web view would download is ever written.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "webshell/config.h"
#include "webshell/destination.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace webshell {

struct AppState;
class HandOverGate;

// The policy on one web view: decides its navigations, new-window requests and responses, and
// counts the player's presses on it into `gate`. WebKit does not say whether a navigation is the
// main frame's before it loads, and a frame of the page may show a remote page: so an http(s)
// navigation goes ahead, the top-frame filter (top_frame_filter.h) stops it in the top frame
// before its request is sent, and that stop ("load-failed") is where it is handed over. The
// main frame's response is refused too, should a remote page get that far. Main thread.
void install_navigation_policy(const std::shared_ptr<AppState>& state, WebKitWebView* webview,
                               const std::string& label, std::shared_ptr<HandOverGate> gate);

// Cancels every download of the context before it has a destination. Main thread, once per
// context.
void refuse_downloads(WebKitWebContext* context);

// Hands an address to the desktop through the URL opener (its scope decides); without an
// opener the address is dropped. Main thread.
void hand_to_desktop(AppState& state, const std::string& uri);

}  // namespace webshell
