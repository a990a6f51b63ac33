// ASCII-only text comparisons for protocol words (header names, hosts, file endings), where
// the locale must not change the answer.
#pragma once

#include <algorithm>
#include <string_view>

namespace base {

inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equal when the texts differ at most in the case of ASCII letters.
inline bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

}  // namespace base
