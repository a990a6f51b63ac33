#include "core/list/file_list.h"

#include <algorithm>

namespace core {

namespace {

// Longest accepted path, in bytes of its UTF-8 form.
constexpr std::size_t max_path_bytes = 511;

}  // namespace

bool safe_list_path(std::string_view path) {
  // The tests run in this order; the first that fails refuses the path.
  if (path.empty() || path.size() > max_path_bytes) return false;
  if (path.front() == '/') return false;
  if (path.find('\\') != std::string_view::npos) return false;
  if (path.find(':') != std::string_view::npos) return false;
  // A NUL would end the path early in every system call, so the file written would not be
  // the file listed; a line break makes names that logs and tools split in two.
  if (path.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool lower_hex_sha256(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

base::Result<Liste> parse_file_list(std::string_view bytes) {
  auto list = json::read_text<Liste>(bytes);
  if (!list) return base::with_prefix("liste cozulemedi", list.error());
  for (const ListEntry& entry : list->dosyalar) {
    if (!safe_list_path(entry.path) || !lower_hex_sha256(entry.sha256)) {
      return base::err("liste guvensiz");
    }
  }
  const bool has_entry_page =
      std::any_of(list->dosyalar.begin(), list->dosyalar.end(),
                  [](const ListEntry& e) { return e.path == "index.html"; });
  if (!has_entry_page) return base::err("liste eksik: index.html");
  return list;
}

}  // namespace core
