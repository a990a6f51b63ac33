/*
 * Wraps the embedded media.js and its JSON boot values into one self-calling script and registers
 * that with a WebKit content manager.
 */
#include "webshell/media/media_script.h"

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

namespace webshell {

namespace embedded {
extern const std::string_view media_js;
}

std::string media_script(const AppConfig& config, std::string_view base_url) {
  const nlohmann::json boot = {{"scheme", config.scheme}, {"base", base_url}};
  // media.js becomes a function body: it reads its values from `boot`, and its declarations stay
  // out of the page's globals.
  std::string script = "(function (boot) {\n";
  script += embedded::media_js;
  script += "\n})(";
  // dump() throws if either string is not valid UTF-8.
  script += boot.dump();
  script += ");\n";
  return script;
}

void add_media_script(WebKitUserContentManager* content, const AppConfig& config,
                      std::string_view base_url) {
  // Only frames of the app's origin are given the server's secret prefix; the script checks the
  // origin again.
  const std::string own = config.scheme + "://localhost/*";
  const char* const allow[] = {own.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(
      media_script(config, base_url).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  // The manager keeps its own reference, so this one is dropped.
  webkit_user_script_unref(script);
}

}  // namespace webshell
