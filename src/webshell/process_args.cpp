#include "webshell/process_args.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/file_io.h"

namespace webshell {

std::vector<std::string> own_arguments() {
  // This program takes a link or a few switches; a command line past the cap is not read.
  constexpr std::size_t kMaxCommandLineBytes = 1024 * 1024;
  auto read = base::read_whole_file("/proc/self/cmdline", kMaxCommandLineBytes);
  const std::string all = read ? std::move(*read) : std::string();
  std::vector<std::string> args;
  std::string current;
  for (char c : all) {
    if (c == '\0') {
      args.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) args.push_back(std::move(current));
  return args;
}

std::string own_executable() {
  std::error_code error;
  std::string exe = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error) return {};
  constexpr std::string_view kDeleted = " (deleted)";
  if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
  return exe;
}

}  // namespace webshell
