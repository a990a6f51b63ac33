// How long a page's message may be. A message is text: a call's JSON arguments, or a byte body
// in base64 (four characters per three bytes) after a short JSON line. Its length is checked
// before the shell converts or decodes any of it, since a page may post hundreds of MiB and
// every copy of them costs the shell as much memory.
#pragma once

#include <cstddef>
#include <string>

namespace webshell {

// Room for the token and the JSON line before a byte body: the command's name and headers.
inline constexpr std::size_t kMessageHeadRoom = std::size_t{64} << 10;

// The message length (in characters) a byte body of `body_bytes` needs: its base64 text and
// the head room.
constexpr std::size_t message_length_for_body(std::size_t body_bytes) {
  return (body_bytes + 2) / 3 * 4 + kMessageHeadRoom;
}

// "message too large: {length} characters, at most {limit}": the rejection of a longer message
// (the bridge words it the same way when it refuses before posting).
std::string message_too_large_text(std::size_t length, std::size_t limit);

}  // namespace webshell
