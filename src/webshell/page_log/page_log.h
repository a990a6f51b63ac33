// Internal: what goes wrong in the app's pages, in the program's log (standard error).
// WebKitGTK 4.1 tells the program nothing of a page's console, so a page script reports console
// errors, uncaught errors, unhandled rejections and failed loads to a message handler, and this
// side writes them, one line each, capped per page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "webshell/config.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace webshell {

// Name of the script message handler the page log posts to.
inline constexpr const char* kPageLogHandlerName = "__kabuk_log";
// Lines written per page (per document loaded in the window): the rest are dropped.
inline constexpr int kMaxPageLogLines = 100;

// Adds the page script to `content`, registers its handler and writes what arrives as
// "[page <label>] <kind>: <text>". Main thread, once per web view.
void attach_page_log(const AppConfig& config, WebKitUserContentManager* content,
                     WebKitWebView* webview, const std::string& label);

// The line for one message of the page script ({kind, text} as JSON text); none for anything
// else.
std::optional<std::string> page_log_line(std::string_view message);

}  // namespace webshell
