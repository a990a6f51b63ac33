// The nesting limit of a page's command arguments. A page can send any text; nesting is
// checked before the text is parsed, since reading, copying or printing a value recurses once
// per level and a value nested a hundred thousand levels deep would overflow the stack.
#pragma once

#include <cstddef>
#include <string_view>

namespace webshell {

// Deepest nesting of arrays and objects accepted in a call's arguments.
inline constexpr std::size_t kMaxArgumentDepth = 128;
// The rejection of a call whose arguments nest deeper.
inline constexpr const char* kTooDeepText = "arguments nested deeper than 128 levels";

// False when arrays and objects in the JSON text `text` nest deeper than `limit` anywhere
// (brackets inside strings do not count). The text need not be valid JSON otherwise.
bool json_nesting_within(std::string_view text, std::size_t limit);

}  // namespace webshell
