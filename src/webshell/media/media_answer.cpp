#include "webshell/media/media_answer.h"

#include "base/ascii.h"
#include "webshell/scheme/asset_key.h"
#include "webshell/scheme/byte_range.h"
#include "webshell/scheme/content_type.h"

namespace webshell {

namespace {

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 416:
      return "Range Not Satisfiable";
    case 431:
      return "Request Header Fields Too Large";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Error";
  }
}

// Compares every byte whatever the first difference, so that the time an answer takes tells
// nothing of how much of the secret a guess got right.
bool starts_with_secret(std::string_view text, std::string_view secret) {
  if (text.size() < secret.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    difference |= static_cast<unsigned char>(text[i] ^ secret[i]);
  }
  return difference == 0;
}

void field(std::string& head, std::string_view name, std::string_view value) {
  head += name;
  head += ": ";
  head += value;
  head += "\r\n";
}

std::string status_line(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
}

}  // namespace

std::variant<MediaWanted, MediaRefusal> route_media_request(const RequestHead& head,
                                                            const MediaSite& site) {
  if (!head.host) return MediaRefusal{400};
  // Another host name is a page that reached this port some other way (a rebound DNS name, a
  // guess): it gets nothing, as does every path without the secret prefix.
  if (!base::ascii_iequal(*head.host, site.host)) return MediaRefusal{404};
  if (!starts_with_secret(head.target, site.prefix)) return MediaRefusal{404};
  if (head.method != "GET" && head.method != "HEAD") return MediaRefusal{405};
  // The rest of the path, from its "/", without the query and the fragment.
  const std::string_view path = std::string_view(head.target).substr(site.prefix.size() - 1);
  const auto end = path.find_first_of("?#");
  const auto bare = path.substr(0, end);
  if (bare.size() <= 1) return MediaRefusal{404};  // the prefix itself: nothing is listed
  auto key = asset_key_from_path(bare);
  if (!key) return MediaRefusal{404};
  MediaWanted wanted;
  wanted.key = std::move(*key);
  wanted.body = head.method == "GET";
  wanted.range = head.range;
  wanted.cors = head.origin && *head.origin == site.page_origin;
  return wanted;
}

int refusal_status(HeadError error) {
  switch (error) {
    case HeadError::malformed:
      return 400;
    case HeadError::too_large:
      return 431;
    case HeadError::version:
      return 505;
  }
  return 400;
}

MediaReply file_reply(const MediaWanted& wanted, std::uint64_t size, std::string_view page_origin) {
  MediaReply reply;
  const RangeChoice choice = choose_range(
      wanted.range ? std::optional<std::string_view>(*wanted.range) : std::nullopt, size);
  std::optional<std::string> range_field;
  switch (choice.kind) {
    case RangeChoice::Kind::whole:
      reply.length = size;
      break;
    case RangeChoice::Kind::part:
      reply.status = 206;
      reply.first = choice.first;
      reply.length = choice.last - choice.first + 1;
      range_field = content_range(choice, size);
      break;
    case RangeChoice::Kind::unsatisfiable:
      reply.status = 416;
      range_field = content_range(choice, size);
      break;
  }
  std::string& head = reply.head;
  head = status_line(reply.status);
  field(head, "Content-Type",
        reply.status == 416 ? std::string_view("text/plain") : content_type_for_key(wanted.key));
  field(head, "Content-Length", std::to_string(reply.length));
  field(head, "Accept-Ranges", "bytes");
  if (range_field) field(head, "Content-Range", *range_field);
  // Media is read again from disk on every request: the web view keeps no copy of a large file
  // in its disk cache.
  field(head, "Cache-Control", "no-store");
  // Whatever this origin serves is never a page with rights of its own: a document from here
  // runs sandboxed, without scripts, and nothing is read as another type than the one named.
  field(head, "Content-Security-Policy", "sandbox; default-src 'none'");
  field(head, "X-Content-Type-Options", "nosniff");
  if (wanted.cors) {
    // The app's pages may draw a video into a canvas or a WebGL texture, as they could when it
    // came from their own origin.
    field(head, "Access-Control-Allow-Origin", page_origin);
    field(head, "Access-Control-Allow-Credentials", "true");
    field(head, "Access-Control-Expose-Headers", "Content-Range, Accept-Ranges");
  }
  field(head, "Vary", "Origin");
  field(head, "Connection", "close");
  head += "\r\n";
  if (!wanted.body || reply.status == 416) reply.length = 0;
  return reply;
}

MediaReply refusal_reply(int status) {
  MediaReply reply;
  reply.status = status;
  reply.head = status_line(status);
  if (status == 405) field(reply.head, "Allow", "GET, HEAD");
  field(reply.head, "Content-Length", "0");
  field(reply.head, "Connection", "close");
  reply.head += "\r\n";
  return reply;
}

}  // namespace webshell
