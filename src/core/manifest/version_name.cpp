/*
 * Accepts a version name only if it can serve as one folder name: the permitted characters include
 * no path separator, and refusing a leading dot rules out "." and "..", while "1.2.3" passes.
 */
#include "core/manifest/version_name.h"

#include "base/ascii.h"

namespace core {

namespace {

constexpr std::size_t max_version_name_length = 64;

bool allowed_in_version_name(char c) {
  return base::ascii_is_alnum(c) || c == '-' || c == '.' || c == '_';
}

}  // namespace

std::optional<std::string> valid_version_name(std::string_view text) {
  if (text.empty() || text.size() > max_version_name_length) return std::nullopt;
  for (char c : text) {
    if (!allowed_in_version_name(c)) return std::nullopt;
  }
  if (text.front() == '.') return std::nullopt;
  return std::string(text);
}

}  // namespace core
