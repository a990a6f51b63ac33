#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "webshell/app.h"

extern char** environ;

namespace webshell {

namespace {

// This process's own argument list, as the kernel keeps it (NUL-separated).
std::vector<std::string> own_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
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

}  // namespace

void AppHandle::restart() const {
  // The same executable (even if its path was replaced meanwhile, /proc/self/exe
  // names the file this process runs) with the same arguments.
  std::error_code error;
  std::string exe = std::filesystem::read_symlink("/proc/self/exe", error).string();
  // An update that replaced the file leaves the link as "<path> (deleted)"; the
  // new file under the same path is the one to start.
  constexpr std::string_view kDeleted = " (deleted)";
  if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
  auto args = own_arguments();
  if (!error && !args.empty()) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv.data(), environ);
  }
  std::exit(0);
}

}  // namespace webshell
