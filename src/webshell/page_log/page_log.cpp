/*
 * Gathers what goes wrong in the app's pages and writes it to the program's log. attach_page_log
 * injects the page script and connects two signal handlers that share one PageLog. A message from
 * a page passes through page_log_line, which rejects anything not shaped like the script's own
 * reports, and then goes to write_program_log. The shared line count rises with each line written
 * and starts again at zero when the view commits a new document.
 */
#include "webshell/page_log/page_log.h"

#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <array>
#include <memory>

#include <nlohmann/json.hpp>

#include "webshell/page_log/program_log.h"

namespace webshell {

namespace embedded {
extern const std::string_view page_log_js;
}

namespace {

// The page script sends at most about kMaxLogLine bytes of text; anything far longer was not
// sent by it and is not read.
constexpr std::size_t kMaxMessage = 4 * kMaxLogLine;

struct PageLog {
  std::string label;
  int lines = 0;  // written for the current document
};

// The 4.1 API hands the message over wrapped in a WebKitJavascriptResult.
void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  // `data` points to a heap-allocated shared_ptr, not to the PageLog itself, hence the double
  // dereference.
  auto& log = **static_cast<std::shared_ptr<PageLog>*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The cap is checked before the text is converted or parsed, so a page that keeps posting after
  // its last line costs almost nothing.
  if (log.lines >= kMaxPageLogLines || !jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  const auto line = page_log_line(text ? std::string_view(text) : std::string_view());
  g_free(text);
  if (!line) return;
  const std::string source = "page " + log.label;
  write_program_log(source, *line);
  // The hundredth message is still written and the notice follows it once; later messages return
  // at the check above until the count is reset.
  if (++log.lines == kMaxPageLogLines) {
    write_program_log(source, "further messages of this page are not logged");
  }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) (*static_cast<std::shared_ptr<PageLog>*>(data))->lines = 0;
}

// Runs when a signal connection goes away and drops that connection's share of the PageLog.
void free_log(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<PageLog>*>(data); }

std::string page_log_script(const AppConfig& config) {
  const nlohmann::json boot = {{"scheme", config.scheme}, {"handler", kPageLogHandlerName}};
  std::string script = "(function (boot) {\n";
  script += embedded::page_log_js;
  // The leading line break keeps the closing brace out of a line comment that might end the
  // embedded script.
  script += "\n})(";
  script += boot.dump();
  script += ");\n";
  return script;
}

}  // namespace

std::optional<std::string> page_log_line(std::string_view message) {
  if (message.size() > kMaxMessage) return std::nullopt;
  // With exceptions turned off, malformed text gives a discarded value, which is not an object and
  // so fails the next test.
  const auto parsed = nlohmann::json::parse(message, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  const auto kind = parsed.find("kind");
  const auto text = parsed.find("text");
  if (kind == parsed.end() || !kind->is_string() || text == parsed.end() || !text->is_string()) {
    return std::nullopt;
  }
  // Only the kinds the script sends: a message of another frame names nothing else.
  constexpr std::array<std::string_view, 4> kinds = {"console.error", "uncaught",
                                                     "unhandled rejection", "load failed"};
  const auto& name = kind->get_ref<const std::string&>();
  bool known = false;
  for (const auto k : kinds) known = known || name == k;
  if (!known) return std::nullopt;
  return one_log_line(name + ": " + text->get_ref<const std::string&>());
}

void attach_page_log(const AppConfig& config, WebKitUserContentManager* content,
                     WebKitWebView* webview, const std::string& label) {
  const std::string own = config.scheme + "://localhost/*";
  // WebKit reads this list up to the null entry; pages of other schemes do not get the script.
  const char* const allow[] = {own.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(page_log_script(config).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  webkit_user_content_manager_register_script_message_handler(content, kPageLogHandlerName);
  auto log = std::make_shared<PageLog>();
  log->label = label;
  const std::string signal = std::string("script-message-received::") + kPageLogHandlerName;
  // Each connection owns its own shared_ptr, so the PageLog lives until both the content manager
  // and the web view have released their handlers.
  g_signal_connect_data(content, signal.c_str(), G_CALLBACK(on_message),
                        new std::shared_ptr<PageLog>(log), free_log, GConnectFlags(0));
  g_signal_connect_data(webview, "load-changed", G_CALLBACK(on_load_changed),
                        new std::shared_ptr<PageLog>(log), free_log, GConnectFlags(0));
}

}  // namespace webshell
