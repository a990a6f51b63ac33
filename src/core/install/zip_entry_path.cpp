#include "core/install/zip_entry_path.h"

#include <string>
#include <vector>

#include "base/ascii.h"

namespace core {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::optional<std::filesystem::path> zip_entry_relative_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  // A leading separator covers rooted names as well as the UNC ("\\server\share") and
  // device ("\\?\", "\\.\") prefixes, which all start with two of them.
  if (!name.empty() && is_separator(name.front())) return std::nullopt;
  if (name.size() >= 2 && base::ascii_is_alpha(name[0]) && name[1] == ':') return std::nullopt;

  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }

  std::filesystem::path relative;
  for (std::string_view part : parts) relative /= std::string(part);
  return relative;
}

bool is_zip_folder_entry(std::string_view name) {
  return !name.empty() && is_separator(name.back());
}

}  // namespace core
