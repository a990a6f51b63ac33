// Path arithmetic on text, for the pages: POSIX paths, "/" only, nothing read from disk except
// the working folder that `resolve_path` starts from.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace webshell {

// "." and empty segments removed, ".." taken back where it can be ("/.." is "/"; a relative
// path keeps the leading ".." it cannot take back); no trailing "/"; "" becomes ".".
std::string normalize_path(std::string_view path);
// The segments joined by "/" and normalized; an absolute segment does not restart the path.
std::string join_paths(const std::vector<std::string>& paths);
// From the last path back to the first absolute one, joined and normalized; relative to
// `working_folder` when none is absolute.
std::string resolve_path(const std::vector<std::string>& paths, std::string_view working_folder);
// The folder part: "/a/b/" -> "/a", "a" -> ".", "/" -> "/".
std::string dirname_of(std::string_view path);
// The last segment ("/a/b.txt/" -> "b.txt"), less `suffix` when it ends with it and is longer.
std::string basename_of(std::string_view path, std::string_view suffix = {});
// The extension without its dot ("a.tar.gz" -> "gz"); "" for none, also for ".bashrc".
std::string extname_of(std::string_view path);
bool is_absolute_path(std::string_view path);

}  // namespace webshell
