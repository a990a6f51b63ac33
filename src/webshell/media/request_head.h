// The head of one HTTP/1.x request as the media server reads it: the request line and the few
// header fields it acts on. Pure text work, so that every input can be tried without a socket.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace webshell {

// A head longer than this, or with more field lines, is refused (431): the web view's media
// requests carry a few hundred bytes.
inline constexpr std::size_t kMaxRequestHead = 8192;
inline constexpr std::size_t kMaxHeaderLines = 64;

struct RequestHead {
  std::string method;  // as sent: methods are case-sensitive
  std::string target;  // the request-target as sent (visible ASCII, no blanks)
  // The fields the server reads; none when absent. Names match whatever their letter case.
  std::optional<std::string> host;
  std::optional<std::string> range;
  std::optional<std::string> origin;
};

enum class HeadError {
  malformed,  // 400: not an HTTP/1.x request line, a broken field line, a repeated field
  too_large,  // 431: past kMaxRequestHead or kMaxHeaderLines
  version,    // 505: a version other than HTTP/1.0 and HTTP/1.1
};

// The length of the head at the start of `buffer` up to and including the empty line that ends
// it (CRLF CRLF, or the bare LF that HTTP lets a server accept); none while it has not arrived.
std::optional<std::size_t> request_head_length(std::string_view buffer);

// Reads a whole head (as request_head_length measured it). Field values lose the blanks around
// them; a field line that starts with a blank (an obsolete folded line), a blank before the
// colon, a control character in a value or a second Host, Range or Origin makes it malformed.
std::variant<RequestHead, HeadError> parse_request_head(std::string_view head);

}  // namespace webshell
