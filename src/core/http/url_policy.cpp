/*
 * Parses addresses with libcurl's URL API and sorts them by scheme and host. judge_url does the
 * sorting; redirect_allowed builds on it and needs an absolute target, such as resolve_location
 * returns. Handles are local to each call, so calls share no state.
 */
#include "core/http/url_policy.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>

#include "base/ascii.h"
#include "base/c_handle.h"

namespace core {
namespace {

using UrlHandle = base::CHandle<CURLU, curl_url_cleanup>;

// Copies one part out and frees libcurl's buffer with curl_free. An absent part and a failed read
// both come back empty, so callers can't tell them apart.
std::string part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string value(text);
  curl_free(text);
  return value;
}

bool loopback_host(const std::string& host) {
  if (host == "localhost") return true;  // libcurl resolves it to the loopback itself
  // libcurl keeps the brackets around an IPv6 host.
  if (host == "[::1]") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return false;
}

}  // namespace

UrlVerdict judge_url(std::string_view text) {
  UrlHandle url(curl_url());
  if (!url) return UrlVerdict::unusable;
  const std::string copy(text);
  // Without flags libcurl guesses no scheme, so "example.com/a" fails here. A scheme this libcurl
  // does not support fails too, and counts as unusable rather than other_scheme.
  if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) {
    return UrlVerdict::unusable;
  }
  const std::string scheme = base::ascii_lower(part(url.get(), CURLUPART_SCHEME));
  if (scheme == "https") return UrlVerdict::https;
  if (scheme != "http") return UrlVerdict::other_scheme;
  return loopback_host(base::ascii_lower(part(url.get(), CURLUPART_HOST)))
             ? UrlVerdict::loopback_http
             : UrlVerdict::remote_http;
}

std::string resolve_location(std::string_view from, std::string_view location) {
  UrlHandle url(curl_url());
  if (!url) return {};
  const std::string base(from), target(location);
  if (curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return {};
  // Setting a URL on a handle that holds one resolves it as a relative reference.
  if (curl_url_set(url.get(), CURLUPART_URL, target.c_str(), 0) != CURLUE_OK) return {};
  return part(url.get(), CURLUPART_URL);
}

bool redirect_allowed(std::string_view from, std::string_view to) {
  switch (judge_url(to)) {
    case UrlVerdict::https:
      return true;
    case UrlVerdict::loopback_http:
      return judge_url(from) == UrlVerdict::loopback_http;
    default:
      return false;
  }
}

std::string url_origin(std::string_view text) {
  UrlHandle url(curl_url());
  if (!url) return {};
  const std::string copy(text);
  if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) return {};
  const std::string scheme = base::ascii_lower(part(url.get(), CURLUPART_SCHEME));
  const std::string host = base::ascii_lower(part(url.get(), CURLUPART_HOST));
  const std::string port = part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (scheme.empty() || host.empty()) return {};
  return scheme + "://" + host + ":" + port;
}

}  // namespace core
