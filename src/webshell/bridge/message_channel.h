// Internal: receives the bridge's calls from one window's web view and answers them.
#pragma once

#include <memory>
#include <string>

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace webshell {

struct AppState;
class HandOverGate;

// The refusal of a message that does not carry the bridge's token: every frame of a page can
// post to the handler, but only the app's own frames hold the token.
inline constexpr const char* kForeignFrameText =
    "not allowed: the message comes from a frame of another origin than the app's";

// Registers the reply-capable message handler on `content` and routes every message that
// passes the checks, in this order: the web view shows a page of the app's own origin; the
// message is text no longer than the app's limit (message_size.h), which is read before the
// text is converted; it begins with this process's bridge token (so its frame is one of the
// app's, kForeignFrameText otherwise); its arguments nest no deeper than the limit. A message
// that fails a check reaches no handler. The bridge's reports of the player's presses go to
// `gate`.
void attach_message_channel(const std::shared_ptr<AppState>& state,
                            WebKitUserContentManager* content, WebKitWebView* webview,
                            const std::string& label, std::shared_ptr<HandOverGate> gate);

}  // namespace webshell
