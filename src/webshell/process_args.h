// This process's own command line and executable, as the kernel records them.
#pragma once

#include <string>
#include <vector>

namespace webshell {

// The complete argument list, program path first (from /proc/self/cmdline).
std::vector<std::string> own_arguments();

// The path of the running executable. A file replaced since start shows in /proc as
// "<path> (deleted)"; the file now under that path is the one meant. Empty when unknown.
std::string own_executable();

}  // namespace webshell
