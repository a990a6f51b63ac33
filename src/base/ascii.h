// ASCII-only case and class rules for protocol words (header names, URL schemes and hosts,
// file endings, key names, option values). GTK puts the process into the player's locale at
// start, where the C library's tolower/isalpha & co answer differently: in tr_TR.UTF-8
// std::tolower('I') is 'I'. Nothing that reads a protocol word may use them.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace base {

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with its ASCII capitals made small; every other byte (UTF-8 included) as it is.
inline std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ascii_lower(c);
  return lower;
}

// Equal when the texts differ at most in the case of ASCII letters.
constexpr bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

constexpr bool ascii_is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool ascii_is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool ascii_is_alnum(char c) { return ascii_is_alpha(c) || ascii_is_digit(c); }

}  // namespace base
