#include "webshell/scheme/asset_scheme.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <exception>

#include "base/log.h"
#include "webshell/app_state.h"
#include "webshell/scheme/asset_key.h"
#include "webshell/scheme/content_type.h"

namespace webshell {

namespace {

void answer(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view type,
            std::vector<std::uint8_t> bytes) {
  auto* heap = new std::vector<std::uint8_t>(std::move(bytes));
  GBytes* data = g_bytes_new_with_free_func(
      heap->data(), heap->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, heap);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  const std::string content_type(type);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // The MIME type above is what the loader uses; the header is what the
  // page's fetch() sees.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

void not_found(WebKitURISchemeRequest* request) {
  const std::string_view text = "not found";
  answer(request, 404, "Not Found", "text/plain", {text.begin(), text.end()});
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
  answer(request, 200, "OK", content_type_for_key(asset->key), std::move(asset->bytes));
}

}  // namespace

void register_asset_scheme(const std::shared_ptr<AppState>& state, WebKitWebContext* context) {
  const std::string& scheme = state->config.scheme;
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), on_request, new std::weak_ptr<AppState>(state),
      [](gpointer p) { delete static_cast<std::weak_ptr<AppState>*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace webshell
