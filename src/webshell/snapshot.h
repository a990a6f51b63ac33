// A PNG picture of what a web view shows right now (its visible part).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/result.h"

typedef struct _WebKitWebView WebKitWebView;

namespace webshell {

using PngResult = base::Result<std::vector<std::uint8_t>>;

// Main thread only. Starts the capture and returns; `done` runs once, later, on the main
// thread, with the PNG bytes or the error text of the capture or of the encoding.
void snapshot_png(WebKitWebView* view, std::function<void(PngResult)> done);

}  // namespace webshell
