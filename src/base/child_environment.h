// Variables this process sets for itself and the web processes it starts, kept from the
// programs it starts for the user. The discrete-GPU choice, for one, is meant for the web
// view; a browser opened from a game link, or the next copy of this program, must start with
// the environment the user gave, not with that choice.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace base {

// Sets each variable that the environment does not hold yet and remembers it as this
// process's own. A variable already set is the user's: it is left as it is, and children
// inherit it. Call before any other thread exists: setenv is not safe while another thread may
// read the environment.
void set_own_environment(const std::vector<std::pair<std::string, std::string>>& variables);

// The names set_own_environment set, in its order.
std::vector<std::string> own_environment_names();

// What a program started for the user must not inherit: the names above, and the activation
// token and startup id that the desktop gave this launch.
std::vector<std::string> withheld_from_children();

// This process's environment without the variables withheld from children, for a program
// started for the user.
class ChildEnvironment {
 public:
  ChildEnvironment();
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;

  // "NAME=value" texts ending in a null pointer, as posix_spawn and g_spawn take them; valid
  // while this object lives.
  char** envp() { return pointers_.data(); }
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

}  // namespace base
