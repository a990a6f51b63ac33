// The file-list checks against arbitrary bytes, read both as a whole list and as one path.
// Every accepted path, joined to a folder the way the system opens files, stays inside that
// folder and names a part on every platform; an accepted list holds only such paths,
// lower-case hashes and the entry page, and reads back equal once written.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "check.h"
#include "core/list/file_list.h"

namespace {

// What the system makes of `path` joined to a folder: it stops reading at a NUL byte, so
// whatever a checked path holds after one is never what is opened.
bool stays_inside(std::string_view path) {
  namespace fs = std::filesystem;
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  if (path.find('\\') != std::string_view::npos || path.find(':') != std::string_view::npos) {
    return false;  // a Windows separator, drive or stream name
  }
  const fs::path root = "/fuzz-root/version";
  const fs::path as_given{std::string(path)};
  if (as_given.is_absolute()) return false;
  const fs::path relative = (root / as_given).lexically_normal().lexically_relative(root);
  if (relative.empty() || relative == ".") return false;
  for (const auto& part : relative) {
    if (part == ".." || part == "." || part.empty()) return false;
  }
  // Nothing was folded away: the path names exactly the file it lists.
  return relative == as_given;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  if (core::safe_list_path(bytes)) {
    FUZZ_CHECK(bytes.size() <= 511);
    FUZZ_CHECK(stays_inside(bytes));
  }
  if (core::lower_hex_sha256(bytes)) {
    FUZZ_CHECK(bytes.find_first_not_of("0123456789abcdef") == std::string_view::npos);
  }

  const auto list = core::parse_file_list(bytes);
  if (!list) {
    const std::string& error = list.error();
    FUZZ_CHECK(error.starts_with("liste cozulemedi: ") || error == "liste guvensiz" ||
               error == "liste eksik: index.html");
    return 0;
  }
  bool has_entry_page = false;
  for (const core::ListEntry& entry : list->dosyalar) {
    FUZZ_CHECK(stays_inside(entry.path));
    FUZZ_CHECK(entry.sha256.size() == 64 &&
               entry.sha256.find_first_not_of("0123456789abcdef") == std::string::npos);
    has_entry_page = has_entry_page || entry.path == "index.html";
  }
  FUZZ_CHECK(has_entry_page);

  const std::string written = core::json::write(*list);
  const auto again = core::parse_file_list(written);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(core::json::write(*again) == written);
  return 0;
}
