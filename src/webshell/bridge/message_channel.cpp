#include "webshell/bridge/message_channel.h"

#include <glib.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "webshell/app_state.h"
#include "webshell/bridge/bridge_script.h"
#include "webshell/bridge/json_depth.h"
#include "webshell/bridge/message_size.h"
#include "webshell/bridge/router.h"
#include "webshell/hand_over_gate.h"
#include "webshell/main_thread.h"
#include "webshell/native_window.h"

namespace webshell {

namespace {

struct ChannelData {
  std::weak_ptr<AppState> state;
  WebKitWebView* webview;  // the channel lives as long as the web view's content manager
  std::string label;
  std::shared_ptr<HandOverGate> gate;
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

// Reads {cmd, args} or, before a line break and the base64 of a byte body, {cmd, headers}
// (the token before them is checked already). The nesting is checked before anything is parsed.
std::variant<Parsed, const char*> parse(std::string_view text) {
  const auto line_end = text.find('\n');
  const bool raw = line_end != std::string_view::npos;
  const auto head = raw ? text.substr(0, line_end) : text;
  if (!json_nesting_within(head, kMaxArgumentDepth + 1)) return kTooDeepText;
  auto message = nlohmann::json::parse(head, nullptr, false);
  if (!message.is_object()) return "malformed message";
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return "malformed message";
  Parsed parsed{cmd->get<std::string>(), nlohmann::json::object()};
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

// The length of a string value in UTF-16 units, read without converting the string.
std::size_t js_length(JSCValue* text) {
  JSCValue* length = jsc_value_object_get_property(text, "length");
  const double count = length && jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
  if (length) g_object_unref(length);
  return count > 0 ? static_cast<std::size_t>(count) : 0;
}

// Compares in a time that does not depend on where the texts differ.
bool same_secret(std::string_view given, std::string_view secret) {
  if (given.size() != secret.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ secret[i]);
  }
  return difference == 0;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer user_data) {
  auto* data = static_cast<ChannelData*>(user_data);
  auto state = data->state.lock();
  const auto log_refusal = [data](std::string_view text) {
    base::log::warn("webshell::ipc",
                    "refused a message in window " + data->label + ": " + std::string(text));
  };
  const auto refuse = [reply, &log_refusal](const char* text) {
    log_refusal(text);
    // The sender learns nothing of why.
    webkit_script_message_reply_return_error_message(reply, "not allowed");
    return TRUE;
  };
  // Said plainly, as a command error: the page's own message is at fault.
  const auto answer_error = [reply, value, &log_refusal](const std::string& text) {
    log_refusal(text);
    PendingReply pending(webkit_script_message_reply_ref(reply),
                         JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
    send_answer(&pending, Answer{false, text});
    return TRUE;
  };
  const auto refuse_foreign = [reply, &log_refusal] {
    log_refusal(kForeignFrameText);
    webkit_script_message_reply_return_error_message(reply, kForeignFrameText);
    return TRUE;
  };
  if (!state) return refuse("application ended");
  // The window's page must be the app's, whichever frame posted.
  const char* uri = webkit_web_view_get_uri(data->webview);
  if (!uri || !is_app_origin(state->config, uri))
    return refuse("not allowed: page of another origin");

  // Then the frame: every frame sees the handler, but the token is only in the bridge, which
  // runs only in frames of the app's origin. A message without it comes from another frame
  // (a remote one inside the game page) and is told so. The length comes first, read without
  // converting the text: a message past the limit is never copied here.
  if (!jsc_value_is_string(value)) return refuse_foreign();
  const std::size_t length = js_length(value);
  if (length > state->config.max_message_length) {
    return answer_error(message_too_large_text(length, state->config.max_message_length));
  }
  const std::string& token = state->bridge_token;
  char* text = jsc_value_to_string(value);
  const std::string_view whole(text);
  std::optional<std::variant<Parsed, const char*>> parsed;
  if (whole.size() > token.size() && same_secret(whole.substr(0, token.size() + 1), token + "\n")) {
    parsed = parse(whole.substr(token.size() + 1));
  }
  g_free(text);
  if (!parsed) return refuse_foreign();
  if (const auto* failure = std::get_if<const char*>(&*parsed)) {
    if (*failure != kTooDeepText) return refuse(*failure);
    return answer_error(kTooDeepText);
  }
  auto& message = std::get<Parsed>(*parsed);
  // An app frame saw the player's latest press (see hand_over_gate.h).
  if (message.command == kPressReport) {
    data->gate->on_app_frame_press();
    JSCValue* none = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, none);
    g_object_unref(none);
    return TRUE;
  }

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
                            const std::string& label, std::shared_ptr<HandOverGate> gate) {
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, kMessageHandlerName, nullptr);
  auto* data = new ChannelData{state, webview, label, std::move(gate)};
  const std::string signal =
      std::string("script-message-with-reply-received::") + kMessageHandlerName;
  g_signal_connect_data(
      content, signal.c_str(), G_CALLBACK(on_message), data,
      [](gpointer d, GClosure*) { delete static_cast<ChannelData*>(d); }, GConnectFlags(0));
}

}  // namespace webshell
