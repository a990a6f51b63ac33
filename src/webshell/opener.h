// The URL opener plugin ("opener"): hands http:, https:, mailto: and tel:
// addresses to the desktop's default handler.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "webshell/plugin.h"

namespace webshell {

struct OpenerOptions {
  // Inject the link-click script: a primary-button click (not handled by the
  // page, no Alt/Meta) on a link with an address and target "_blank" or Ctrl or
  // Shift held is opened by the OS when its protocol is one of the four.
  bool open_links_on_click = true;
  // Hands an allowed address to the desktop; empty means open_url below. Tests
  // put a recorder here.
  std::function<base::Result<void>(const std::string& url)> launch;
};

std::unique_ptr<Plugin> make_opener_plugin(OpenerOptions options = {});

// True when the address matches one of "mailto:*", "tel:*", "http://*", "https://*".
bool opener_allows(std::string_view url);
// Error text of a refused address: "Not allowed to open url " + url.
base::Result<void> open_url(std::string_view url);

}  // namespace webshell
