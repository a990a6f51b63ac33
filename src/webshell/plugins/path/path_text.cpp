/*
 * Computes paths from their text alone, so links and missing folders make no difference.
 * normalize_path does the segment work: join_paths glues its input with "/" and hands it over, and
 * resolve_path picks which paths count and then calls join_paths. The functions that take a path
 * apart do not normalize; they drop trailing slashes and cut at the last "/".
 */
#include "webshell/plugins/path/path_text.h"

namespace webshell {

namespace {

// Stops at one character, so "/" and "//" both end as "/" and the root is not lost.
std::string_view trim_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

bool is_absolute_path(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string normalize_path(std::string_view path) {
  const bool absolute = is_absolute_path(path);
  std::vector<std::string_view> kept;
  std::size_t leading_up = 0;  // ".." a relative path cannot take back
  while (!path.empty()) {
    const auto slash = path.find('/');
    const auto segment = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // A ".." cancels the last kept segment. With none left it is dropped at the root, or counted
      // in a relative path: "a/../../b" keeps "a", drops it, counts one ".." and gives "../b".
      if (!kept.empty()) {
        kept.pop_back();
      } else if (!absolute) {
        ++leading_up;
      }
      continue;
    }
    kept.push_back(segment);
  }
  std::string text = absolute ? "/" : "";
  for (std::size_t i = 0; i < leading_up; ++i) text += i == 0 ? ".." : "/..";
  for (const auto segment : kept) {
    if (!text.empty() && text.back() != '/') text += '/';
    text += segment;
  }
  return text.empty() ? "." : text;
}

std::string join_paths(const std::vector<std::string>& paths) {
  std::string joined;
  for (const auto& path : paths) {
    if (path.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += path;
  }
  return normalize_path(joined);
}

std::string resolve_path(const std::vector<std::string>& paths, std::string_view working_folder) {
  std::vector<std::string> used;
  bool absolute = false;
  // Walks backwards and stops after the first absolute path, inserting at the front to keep the
  // order: {"a", "/b", "c"} uses "/b" and "c" and gives "/b/c".
  for (auto it = paths.rbegin(); it != paths.rend() && !absolute; ++it) {
    if (it->empty()) continue;
    used.insert(used.begin(), *it);
    absolute = is_absolute_path(*it);
  }
  if (!absolute) used.insert(used.begin(), std::string(working_folder));
  return join_paths(used);
}

std::string dirname_of(std::string_view path) {
  if (path.empty()) return ".";
  path = trim_trailing_slashes(path);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  // The second trim is for repeated slashes: "/a//b" is cut to "/a/", then to "/a".
  return std::string(trim_trailing_slashes(path.substr(0, slash)));
}

std::string basename_of(std::string_view path, std::string_view suffix) {
  path = trim_trailing_slashes(path);
  if (path == "/") return "";
  const auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The name must be longer than the suffix, so ".txt" less ".txt" stays ".txt" instead of
  // becoming empty.
  if (!suffix.empty() && name.size() > suffix.size() && name.ends_with(suffix)) {
    name.remove_suffix(suffix.size());
  }
  return std::string(name);
}

std::string extname_of(std::string_view path) {
  const std::string name = basename_of(path);
  const auto dot = name.rfind('.');
  // Only the last segment is searched, so the dot in "/a.d/b" does not count.
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

}  // namespace webshell
