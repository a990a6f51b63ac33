#include "webshell/bridge/message_channel.h"

#include <glib.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "webshell/app_state.h"
#include "webshell/bridge/bridge_script.h"
#include "webshell/bridge/json_depth.h"
#include "webshell/bridge/router.h"
#include "webshell/main_thread.h"
#include "webshell/native_window.h"

namespace webshell {

namespace {

struct ChannelData {
  std::weak_ptr<AppState> state;
  WebKitWebView* webview;  // the channel lives as long as the web view's content manager
  std::string label;
};

// Holds a reply and its JS context. They are touched, and released, on the
// main thread only, whichever thread drops the last reference.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  bool answered = false;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c) : reply(r), context(c) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    post_to_main([reply = reply, context = context, answered = answered] {
      // A responder dropped without answering must not leave the page waiting.
      if (!answered) webkit_script_message_reply_return_error_message(reply, "no answer");
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }
};

void send_answer(PendingReply* pending, const Answer& answer) {
  const nlohmann::ordered_json wire = {{"ok", answer.ok}, {"value", answer.value}};
  const std::string text =
      wire.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  JSCValue* value = jsc_value_new_string(pending->context, text.c_str());
  webkit_script_message_reply_return_value(pending->reply, value);
  pending->answered = true;
  g_object_unref(value);
}

// What a message asks, before any handler sees it.
struct Parsed {
  std::string token;
  std::string command;
  std::variant<nlohmann::json, RawBody> payload;
};

// Decodes base64 straight into the body: the one pass over the bytes that makes them.
std::vector<std::uint8_t> decode_base64(std::string_view text) {
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  gint state = 0;
  guint save = 0;
  const gsize length = g_base64_decode_step(text.data(), text.size(), bytes.data(), &state, &save);
  bytes.resize(length);
  return bytes;
}

// Reads {token, cmd, args} or, before a line break and the base64 of a byte body,
// {token, cmd, headers}. The nesting is checked before anything is parsed.
std::variant<Parsed, const char*> parse(std::string_view text) {
  const auto line_end = text.find('\n');
  const bool raw = line_end != std::string_view::npos;
  const auto head = raw ? text.substr(0, line_end) : text;
  if (!json_nesting_within(head, kMaxArgumentDepth + 1)) return kTooDeepText;
  auto message = nlohmann::json::parse(head, nullptr, false);
  if (!message.is_object()) return "malformed message";
  const auto token = message.find("token");
  const auto cmd = message.find("cmd");
  if (token == message.end() || !token->is_string() || cmd == message.end() || !cmd->is_string()) {
    return "malformed message";
  }
  Parsed parsed{token->get<std::string>(), cmd->get<std::string>(), nlohmann::json::object()};
  if (raw) {
    RawBody body;
    body.bytes = decode_base64(text.substr(line_end + 1));
    if (const auto headers = message.find("headers");
        headers != message.end() && headers->is_object()) {
      for (const auto& [name, header] : headers->items()) {
        if (header.is_string()) body.headers[name] = header.get<std::string>();
      }
    }
    parsed.payload = std::move(body);
  } else if (const auto args = message.find("args"); args != message.end()) {
    parsed.payload = std::move(*args);
  }
  return parsed;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer user_data) {
  auto* data = static_cast<ChannelData*>(user_data);
  auto state = data->state.lock();
  const auto refuse = [reply, data](const char* text) {
    base::log::warn("webshell::ipc", "refused a message in window " + data->label + ": " + text);
    // The sender learns nothing of why.
    webkit_script_message_reply_return_error_message(reply, "not allowed");
    return TRUE;
  };
  if (!state) return refuse("application ended");
  // The origin is checked here, not only in the page: a page of any other
  // origin may post to the handler directly.
  const char* uri = webkit_web_view_get_uri(data->webview);
  if (!uri || !is_app_origin(state->config, uri))
    return refuse("not allowed: page of another origin");

  if (!jsc_value_is_string(value)) return refuse("not allowed: malformed message");
  char* text = jsc_value_to_string(value);
  auto parsed = parse(text);
  g_free(text);
  if (const auto* failure = std::get_if<const char*>(&parsed)) {
    if (*failure != kTooDeepText) return refuse(*failure);
    // Said plainly, as a command error: the page's own arguments are at fault.
    base::log::warn("webshell::ipc",
                    "refused a message in window " + data->label + ": " + kTooDeepText);
    PendingReply pending(webkit_script_message_reply_ref(reply),
                         JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
    send_answer(&pending, Answer{false, kTooDeepText});
    return TRUE;
  }
  auto& message = std::get<Parsed>(parsed);
  // A frame of another origin inside an app page sees the handler too, but
  // never the token, which lives only in the app's own frames.
  if (message.token != state->bridge_token) return refuse("not allowed: no valid token");

  Request request;
  request.name = std::move(message.command);
  request.payload = std::move(message.payload);
  request.window_label = data->label;
  request.app = AppHandle(state);

  auto pending =
      std::make_shared<PendingReply>(webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
  request.responder = Responder([pending](Answer answer) mutable {
    // The reply and its context are touched, and released, on the main thread only.
    post_to_main([pending = std::move(pending), answer = std::move(answer)]() mutable {
      send_answer(pending.get(), answer);
      pending.reset();
    });
  });
  route_request(*state, std::move(request));
  return TRUE;
}

}  // namespace

void attach_message_channel(const std::shared_ptr<AppState>& state,
                            WebKitUserContentManager* content, WebKitWebView* webview,
                            const std::string& label) {
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, kMessageHandlerName, nullptr);
  auto* data = new ChannelData{state, webview, label};
  const std::string signal =
      std::string("script-message-with-reply-received::") + kMessageHandlerName;
  g_signal_connect_data(
      content, signal.c_str(), G_CALLBACK(on_message), data,
      [](gpointer d, GClosure*) { delete static_cast<ChannelData*>(d); }, GConnectFlags(0));
}

}  // namespace webshell
