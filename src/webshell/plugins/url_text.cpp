#include "webshell/plugins/url_text.h"

#include <glib.h>

#include <memory>

namespace webshell {

namespace {

struct UriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
struct GFree {
  void operator()(char* text) const { g_free(text); }
};

}  // namespace

std::optional<UrlText> parse_url(std::string_view text) {
  // GUri takes a NUL-terminated text: an embedded NUL would cut the link short.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string owned(text);
  std::unique_ptr<GUri, UriUnref> uri(g_uri_parse(owned.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri) return std::nullopt;
  std::unique_ptr<char, GFree> written(g_uri_to_string(uri.get()));
  if (!written) return std::nullopt;
  return UrlText{g_uri_get_scheme(uri.get()), written.get()};
}

}  // namespace webshell
