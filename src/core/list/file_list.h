// Liste: the file list of a game version (one entry per file: relative path, size, SHA-256),
// and parse_file_list, which refuses a list whose paths could leave the version folder, whose
// hashes are malformed, or that lacks the game's entry page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "core/record/json_record.h"

namespace core {

// Written as the array [path, size, sha256].
struct ListEntry {
  std::string path;        // relative to the version folder, parts separated by "/"
  std::uint64_t size = 0;  // bytes; not checked here
  std::string sha256;      // 64 lower-case hex digits once parse_file_list has passed it
};

struct Liste {
  std::vector<ListEntry> dosyalar;  // in the list's own order, repeats kept
};

// Largest list read from disk or accepted from a server: some 100 bytes per entry, so room
// for far more files than a version has.
inline constexpr std::size_t max_file_list_bytes = 64 * 1024 * 1024;

// Reads a list's bytes (a downloaded body or a stored ".qm-liste.json") and checks every entry.
// Errors: "liste cozulemedi: {reader's message}", "liste guvensiz" (which entry or test is not
// said), "liste eksik: index.html". No side effects.
base::Result<Liste> parse_file_list(std::string_view bytes);

// True when joining `path` to a folder stays inside it on any platform: 1 to 511 bytes, not
// absolute, no backslash or ':', no empty, "." or ".." part; and when it names one file on
// every platform: no NUL byte (POSIX calls would cut the path there) and no line break.
bool safe_list_path(std::string_view path);

// True for exactly 64 characters of 0-9 and a-f.
bool lower_hex_sha256(std::string_view text);

}  // namespace core

template <>
struct core::json::RecordLayout<core::ListEntry> {
  static constexpr std::string_view name = "ListEntry";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{
      required("path", &ListEntry::path),
      required("size", &ListEntry::size),
      required("sha256", &ListEntry::sha256),
  };
};

template <>
struct core::json::RecordLayout<core::Liste> {
  static constexpr std::string_view name = "Liste";
  static constexpr auto fields = std::tuple{required("dosyalar", &Liste::dosyalar)};
};
