// UTF-8 checks for text read from disk: validation and trimming of Unicode white space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

namespace utf8_detail {

// Decodes the code point starting at text[pos]; nullopt for a malformed, overlong or
// surrogate sequence. `length` receives the sequence's byte count.
inline std::optional<char32_t> decode_at(std::string_view text, std::size_t pos,
                                         std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  char32_t cp = 0;
  char32_t min = 0;
  if (lead < 0x80) {
    length = 1;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (pos + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return cp;
}

// Unicode's White_Space property.
inline bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace utf8_detail

inline bool valid_utf8(std::string_view text) {
  for (std::size_t pos = 0, length = 0; pos < text.size(); pos += length) {
    if (!utf8_detail::decode_at(text, pos, length)) return false;
  }
  return true;
}

// `text` with every byte that does not begin a well-formed sequence replaced by U+FFFD.
inline std::string to_utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0, length = 0; pos < text.size(); pos += length) {
    if (utf8_detail::decode_at(text, pos, length)) {
      out.append(text.substr(pos, length));
    } else {
      out += "\xEF\xBF\xBD";
      length = 1;
    }
  }
  return out;
}

// Drops Unicode white space from both ends. `text` must be valid UTF-8.
inline std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the last code point that is not white space
  bool seen = false;
  for (std::size_t pos = 0, length = 0; pos < text.size(); pos += length) {
    const auto cp = utf8_detail::decode_at(text, pos, length);
    if (!cp) return text;  // not UTF-8: the caller validated, so this is not reached
    if (!utf8_detail::is_white_space(*cp)) {
      if (!seen) begin = pos;
      seen = true;
      end = pos + length;
    }
  }
  return seen ? text.substr(begin, end - begin) : std::string_view{};
}

}  // namespace base
