/*
 * Turns the raw bytes of a request head into a RequestHead or a HeadError. request_head_length
 * first finds where the head ends in a buffer that may still be filling; parse_request_head then
 * takes that slice apart line by line, the request line before the field lines. Nothing is kept
 * between calls, and the parsed fields are copies, so the buffer may be reused afterwards. An
 * empty optional means success from the two read_ helpers, but failure from take_line.
 */
#include "webshell/media/request_head.h"

#include <array>

#include "base/ascii.h"

namespace webshell {

namespace {

// RFC 9110 token characters: the only ones a method or a field name may hold.
bool token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return extra.find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!token_char(c)) return false;
  }
  return true;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// The next line of `rest` without its end (LF, or CR LF); a CR anywhere else makes it none.
std::optional<std::string_view> take_line(std::string_view& rest) {
  const auto end = rest.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end + 1);
  // Only one CR is dropped: "a\r\r\n" still holds a CR after this and is refused below.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.find('\r') != std::string_view::npos) return std::nullopt;
  return line;
}

std::optional<HeadError> read_request_line(std::string_view line, RequestHead& head) {
  // In "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4. A
  // further space lands inside the target, where the loop below refuses it.
  const auto first_space = line.find(' ');
  const auto last_space = line.rfind(' ');
  if (first_space == std::string_view::npos || first_space == last_space) {
    return HeadError::malformed;
  }
  const auto method = line.substr(0, first_space);
  const auto target = line.substr(first_space + 1, last_space - first_space - 1);
  const auto version = line.substr(last_space + 1);
  if (!is_token(method) || target.empty()) return HeadError::malformed;
  for (char c : target) {
    // Bytes from 0x80 up fail either way: they are negative where char is signed, and above 0x7f
    // where it is not.
    if (c <= ' ' || c >= 0x7f) return HeadError::malformed;
  }
  if (!version.starts_with("HTTP/")) return HeadError::malformed;
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return HeadError::version;
  head.method = std::string(method);
  head.target = std::string(target);
  return std::nullopt;
}

std::optional<HeadError> read_field_line(std::string_view line, RequestHead& head) {
  // front() needs a non-empty line; parse_request_head stops at the empty one before calling this.
  if (blank(line.front())) return HeadError::malformed;  // obsolete line folding
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
    return HeadError::malformed;
  }
  const auto name = line.substr(0, colon);
  auto value = line.substr(colon + 1);
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  for (char c : value) {
    // Without the cast, a signed char would put bytes from 0x80 up below 0x20 and refuse them.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7f) return HeadError::malformed;
  }
  const std::array<std::pair<std::string_view, std::optional<std::string>*>, 3> wanted{{
      {"host", &head.host},
      {"range", &head.range},
      {"origin", &head.origin},
  }};
  for (const auto& [known, slot] : wanted) {
    if (!base::ascii_iequal(name, known)) continue;
    // An empty value also fills its slot, so "Range:" followed by another Range is refused too.
    if (slot->has_value()) return HeadError::malformed;  // which one would count is unclear
    *slot = std::string(value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> request_head_length(std::string_view buffer) {
  for (std::size_t at = buffer.find('\n'); at != std::string_view::npos;
       at = buffer.find('\n', at + 1)) {
    // For "GET / HTTP/1.1\r\n\r\n" the first LF is at 15, so next goes from 16 to 17 and the
    // length is 18. A buffer that ends right after the second CR gives none until more arrives.
    std::size_t next = at + 1;
    if (next < buffer.size() && buffer[next] == '\r') ++next;
    if (next < buffer.size() && buffer[next] == '\n') return next + 1;
  }
  return std::nullopt;
}

std::variant<RequestHead, HeadError> parse_request_head(std::string_view head) {
  if (head.size() > kMaxRequestHead) return HeadError::too_large;
  RequestHead parsed;
  std::string_view rest = head;
  // A client may send empty lines before the request line (RFC 9112, 2.2).
  std::optional<std::string_view> line;
  do {
    line = take_line(rest);
    if (!line) return HeadError::malformed;
  } while (line->empty() && !rest.empty());
  if (line->empty()) return HeadError::malformed;
  if (auto failure = read_request_line(*line, parsed)) return *failure;
  for (std::size_t count = 0;; ++count) {
    line = take_line(rest);
    if (!line) return HeadError::malformed;
    if (line->empty()) break;
    // Tested after the empty line, so exactly 64 field lines pass and the 65th is refused unread.
    if (count == kMaxHeaderLines) return HeadError::too_large;
    if (auto failure = read_field_line(*line, parsed)) return *failure;
  }
  return parsed;
}

}  // namespace webshell
