// Internal: receives the bridge's calls from one window's web view and answers them.
#pragma once

#include <memory>
#include <string>

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace webshell {

struct AppState;

// Registers the reply-capable message handler on `content` and routes every
// message that passes the checks: the web view shows a page of the app's own
// origin and the message carries this process's bridge token. Messages that fail
// a check are refused without reaching any handler.
void attach_message_channel(const std::shared_ptr<AppState>& state,
                            WebKitUserContentManager* content, WebKitWebView* webview,
                            const std::string& label);

}  // namespace webshell
