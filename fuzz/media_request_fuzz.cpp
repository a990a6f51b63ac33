// Request heads as the media server reads them off a socket, through to the head of its answer.
// A head that parses names a token method and a target of visible ASCII; a routed request
// names a key under the secret prefix; an answer's head is well formed and its body lies inside
// the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "check.h"
#include "webshell/media/media_answer.h"
#include "webshell/media/request_head.h"

namespace {

bool visible_ascii(std::string_view text) {
  for (const char c : text) {
    if (c <= ' ' || c >= 0x7f) return false;
  }
  return true;
}

bool no_line_breaks(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Every line of the head ends with CR LF, and the head with an empty line.
bool well_formed(std::string_view head) {
  if (!head.ends_with("\r\n\r\n")) return false;
  for (std::size_t at = head.find('\n'); at != std::string_view::npos;
       at = head.find('\n', at + 1)) {
    if (at == 0 || head[at - 1] != '\r') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto length = webshell::request_head_length(input);
  if (length) {
    FUZZ_CHECK(*length <= input.size());
    const auto head = input.substr(0, *length);
    FUZZ_CHECK(head.ends_with("\n\n") || head.ends_with("\n\r\n"));
  }
  const auto parsed = webshell::parse_request_head(length ? input.substr(0, *length) : input);
  const auto* head = std::get_if<webshell::RequestHead>(&parsed);
  if (!head) return 0;
  FUZZ_CHECK(!head->method.empty() && visible_ascii(head->method));
  FUZZ_CHECK(!head->target.empty() && visible_ascii(head->target));
  for (const auto* field : {&head->host, &head->range, &head->origin}) {
    if (*field) FUZZ_CHECK(no_line_breaks(**field));
  }

  const webshell::MediaSite site{"127.0.0.1:4000", "/s/", "app://localhost"};
  const auto route = webshell::route_media_request(*head, site);
  const auto* wanted = std::get_if<webshell::MediaWanted>(&route);
  if (!wanted) {
    const int status = std::get<webshell::MediaRefusal>(route).status;
    FUZZ_CHECK(status == 400 || status == 404 || status == 405);
    FUZZ_CHECK(well_formed(webshell::refusal_reply(status).head));
    return 0;
  }
  FUZZ_CHECK(head->target.starts_with(site.prefix));
  FUZZ_CHECK(wanted->key.starts_with('/') && wanted->key.find('\0') == std::string::npos);
  FUZZ_CHECK(wanted->body == (head->method == "GET"));
  // A file size from the input too, so that ranges meet every size.
  const std::uint64_t file_size = size * 977u % 100003u;
  const auto reply = webshell::file_reply(*wanted, file_size, site.page_origin);
  FUZZ_CHECK(well_formed(reply.head));
  FUZZ_CHECK(reply.status == 200 || reply.status == 206 || reply.status == 416);
  FUZZ_CHECK(reply.first <= file_size && reply.length <= file_size - reply.first);
  if (!wanted->body || reply.status == 416) FUZZ_CHECK(reply.length == 0);
  if (reply.status == 200 && wanted->body) FUZZ_CHECK(reply.length == file_size);
  return 0;
}
