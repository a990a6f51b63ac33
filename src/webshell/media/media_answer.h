// What the media server answers to one request head, and the text of that answer's head. Pure:
// the server does the sockets and the files, these functions decide.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "webshell/media/request_head.h"

namespace webshell {

// The one site a media server serves: requests must name its host and begin with its prefix.
struct MediaSite {
  std::string host;         // "127.0.0.1:<port>", the only Host accepted
  std::string prefix;       // "/<secret>/": the start of every path served
  std::string page_origin;  // "<scheme>://localhost": the pages given CORS access
};

// A file the request may have: `key` as the asset provider names it ("/music/theme.ogg").
struct MediaWanted {
  std::string key;
  bool body = true;  // false for HEAD
  std::optional<std::string> range;
  bool cors = false;  // the request came from the app's pages (Origin)
};

// Refused before any file is opened, with this status.
struct MediaRefusal {
  int status;
};

std::variant<MediaWanted, MediaRefusal> route_media_request(const RequestHead& head,
                                                            const MediaSite& site);

// The status a head that could not be read is refused with.
int refusal_status(HeadError error);

struct MediaReply {
  int status = 200;
  std::string head;         // the status line and the fields, ending with the empty line
  std::uint64_t first = 0;  // the part of the file the body carries
  std::uint64_t length = 0;
};

// The answer for a file of `size` bytes: 200 whole, 206 with the range asked, 416 for a range
// past the end (no body then). `page_origin` is named for CORS when the request carried it.
MediaReply file_reply(const MediaWanted& wanted, std::uint64_t size, std::string_view page_origin);

// An answer without a body: 400, 404, 405 (with Allow), 431, 505.
MediaReply refusal_reply(int status);

}  // namespace webshell
