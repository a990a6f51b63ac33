// The URL opener plugin ("opener"): hands http:, https:, mailto: and tel:
// addresses to the desktop's default handler ("open_url"), and shows a file in its folder
// ("reveal_item_in_dir", see reveal_item.h).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "webshell/plugin.h"
#include "webshell/plugins/reveal_item.h"

namespace webshell {

// "mailto:*", "tel:*", "http://*", "https://*".
std::vector<std::string> default_url_patterns();

struct OpenerOptions {
  // Inject the link-click script: a primary-button click (not handled by the
  // page, no Alt/Meta) on a link with an address and target "_blank" or Ctrl or
  // Shift held is opened by the OS when its protocol is one of the four.
  bool open_links_on_click = true;
  // Hands an allowed address to the desktop; empty means open_url below. Tests
  // put a recorder here.
  std::function<base::Result<void>(const std::string& url)> launch;
  // The opener's scope: an address is opened only when it matches one of these
  // glob patterns ("*" any sequence). The app hands in its area's global scope.
  std::vector<std::string> url_patterns = default_url_patterns();
  // "reveal_item_in_dir": how a file is shown in its folder.
  RevealOptions reveal;
};

std::unique_ptr<Plugin> make_opener_plugin(OpenerOptions options = {});

// True when the address matches one of "mailto:*", "tel:*", "http://*", "https://*".
bool opener_allows(std::string_view url);
// True when the address matches one of `patterns`.
bool opener_allows(std::string_view url, const std::vector<std::string>& patterns);
// Error text of a refused address: "Not allowed to open url " + url.
base::Result<void> open_url(std::string_view url);
// Opens `uri` with the desktop's default handler, unchecked, in the environment the user gave
// this program (see base/child_environment.h). Callers check the address first.
base::Result<void> launch_for_user(const std::string& uri);

}  // namespace webshell
