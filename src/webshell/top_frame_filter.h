// A content rule that stops every load of an http or https document in the top frame before
// its request leaves the web process. The window never shows a remote page, so such a load is
// only ever a hand-over to the desktop (or nothing): a script navigation, form or refresh of an
// app page must not reach the remote server first (a form's body and the web view's cookies
// with it, or a one-time link used up before the browser asks for it). Frames of a page are not
// affected: they may show remote pages. The stopped load ends in the web view's "load-failed"
// signal, where the navigation policy decides on the hand-over.
#pragma once

#include <chrono>
#include <filesystem>

#include "base/result.h"

typedef struct _WebKitUserContentFilter WebKitUserContentFilter;

namespace webshell {

// The rule list, in WebKit's content-blocker format.
extern const char* const kTopFrameRules;

// Compiles the rule list into the filter store at `store_dir` (made as needed) and waits for it
// on the default main context, at most `limit`. Main thread, before the main loop runs. The
// caller owns the filter (webkit_user_content_filter_unref).
base::Result<WebKitUserContentFilter*> make_top_frame_filter(
    const std::filesystem::path& store_dir,
    std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace webshell
