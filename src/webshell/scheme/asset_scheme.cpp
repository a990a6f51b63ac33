#include "webshell/scheme/asset_scheme.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <exception>
#include <optional>
#include <string>
#include <variant>

#include "base/log.h"
#include "webshell/app_state.h"
#include "webshell/scheme/asset_key.h"
#include "webshell/scheme/byte_range.h"
#include "webshell/scheme/content_type.h"
#include "webshell/scheme/file_range_stream.h"

namespace webshell {

namespace {

struct Reply {
  int status = 200;
  const char* reason = "OK";
  std::string content_type;
  GInputStream* body = nullptr;  // owned
  std::uint64_t length = 0;
  std::optional<std::string> content_range;
  bool ranges = true;  // announce "Accept-Ranges: bytes"
};

void send(WebKitURISchemeRequest* request, Reply reply) {
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(reply.body, static_cast<gint64>(reply.length));
  webkit_uri_scheme_response_set_status(response, reply.status, reply.reason);
  webkit_uri_scheme_response_set_content_type(response, reply.content_type.c_str());
  // The MIME type above is what the loader uses; the headers are what the page's fetch() and
  // a media element see.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", reply.content_type.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(reply.length).c_str());
  if (reply.ranges) soup_message_headers_append(headers, "Accept-Ranges", "bytes");
  if (reply.content_range) {
    soup_message_headers_append(headers, "Content-Range", reply.content_range->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(reply.body);
}

GInputStream* bytes_stream(std::vector<std::uint8_t> bytes, std::uint64_t first,
                           std::uint64_t length) {
  auto* heap = new std::vector<std::uint8_t>(std::move(bytes));
  GBytes* whole = g_bytes_new_with_free_func(
      heap->data(), heap->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, heap);
  GBytes* part = g_bytes_new_from_bytes(whole, first, length);
  g_bytes_unref(whole);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(part);
  g_bytes_unref(part);
  return stream;
}

void not_found(WebKitURISchemeRequest* request) {
  const std::string_view text = "not found";
  send(request,
       {404, "Not Found", "text/plain", bytes_stream({text.begin(), text.end()}, 0, text.size()),
        text.size(), std::nullopt, false});
}

std::optional<std::string> range_header(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* range = headers ? soup_message_headers_get_one(headers, "Range") : nullptr;
  if (!range) return std::nullopt;
  return std::string(range);
}

// The body, whole or the asked part of it: a file is streamed from its descriptor, bytes from
// memory.
void answer(WebKitURISchemeRequest* request, ResolvedAsset asset) {
  const auto size =
      std::visit([](const auto& body) -> std::uint64_t { return body.size(); }, asset.body);
  const RangeChoice choice = choose_range(range_header(request), size);
  Reply reply;
  reply.content_type = std::string(content_type_for_key(asset.key));
  if (choice.kind == RangeChoice::Kind::unsatisfiable) {
    reply.status = 416;
    reply.reason = "Range Not Satisfiable";
    reply.content_range = content_range(choice, size);
    reply.body = bytes_stream({}, 0, 0);
    send(request, std::move(reply));
    return;
  }
  std::uint64_t first = 0;
  std::uint64_t length = size;
  if (choice.kind == RangeChoice::Kind::part) {
    reply.status = 206;
    reply.reason = "Partial Content";
    reply.content_range = content_range(choice, size);
    first = choice.first;
    length = choice.last - choice.first + 1;
  }
  reply.length = length;
  if (auto* file = std::get_if<AssetFile>(&asset.body)) {
    reply.body = file_range_stream_new(file->take_fd(), first, length);
  } else {
    reply.body =
        bytes_stream(std::move(std::get<std::vector<std::uint8_t>>(asset.body)), first, length);
  }
  send(request, std::move(reply));
}

void on_request(WebKitURISchemeRequest* request, gpointer user_data) {
  auto state = static_cast<std::weak_ptr<AppState>*>(user_data)->lock();
  if (!state || !state->config.assets) return not_found(request);
  const auto key = asset_key_from_path(path_of_uri(webkit_uri_scheme_request_get_uri(request)));
  if (!key) return not_found(request);
  std::optional<ResolvedAsset> asset;
  try {
    asset = resolve_asset(*state->config.assets, *key);
  } catch (const std::exception& e) {
    // A provider that throws has no answer; the page sees "not found".
    base::log::warn("webshell::assets", "asset provider failed on " + *key + ": " + e.what());
  }
  if (!asset) return not_found(request);
  answer(request, std::move(*asset));
}

}  // namespace

void register_asset_scheme(const std::shared_ptr<AppState>& state, WebKitWebContext* context) {
  const std::string& scheme = state->config.scheme;
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), on_request, new std::weak_ptr<AppState>(state),
      [](gpointer p) { delete static_cast<std::weak_ptr<AppState>*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Display-isolated: only pages of this scheme may frame, load or navigate to it, so a
  // remote page can neither embed the app's pages nor send the window to one of them.
  // Secure: the pages are a secure context (storage, crypto) and may embed https content.
  // CORS-enabled: the pages' fetch() of their own origin works. Not "local": that would give
  // the pages file-like reach that nothing here needs.
  webkit_security_manager_register_uri_scheme_as_display_isolated(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace webshell
