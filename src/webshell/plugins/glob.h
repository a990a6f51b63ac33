// Glob patterns of the access check and the URL opener's scope.
#pragma once

#include <string_view>

namespace webshell {

// True when `text` matches `pattern` as a whole; "*" stands for any sequence of
// characters (also none), every other character matches only itself, byte for byte.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace webshell
