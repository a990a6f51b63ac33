// The rule that keeps a version name from a server or from disk usable as one folder name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace core {

// An owned copy of `text` when it is 1 to 64 ASCII letters, digits, '-', '.' or '_' and does
// not begin with '.'; none otherwise. A valid name joined to a folder stays one level inside it.
std::optional<std::string> valid_version_name(std::string_view text);

}  // namespace core
