#include "core/install/partial_download.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/utf8.h"
#include "core/download/part_range.h"

namespace core {
namespace {

// The file's text, or empty when it is missing, unreadable or not UTF-8.
std::string read_text_or_empty(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad() || !base::valid_utf8(text)) return {};
  return text;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::uint64_t partial_download_size(const std::filesystem::path& root, const Surum& surum) {
  const std::string identity = read_text_or_empty(root / package_identity_file);
  // Parts of another package are stale: the next full download deletes them.
  if (!equal_ignoring_ascii_case(base::trim_white_space(identity), surum.sha256)) return 0;

  const std::uint64_t held = count_part_bytes(split_into_parts(surum.boyut), root);
  return held < surum.boyut ? held : 0;
}

}  // namespace core
