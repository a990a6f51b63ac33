/*
 * Remembers which environment variables this process set itself and builds a copy of the
 * environment without them. Setting a variable adds its name to a list guarded by a mutex; the
 * constructor of ChildEnvironment reads that list, extended by two desktop names, and filters
 * environ with it. The copy is a snapshot, so later changes do not reach it.
 */
#include "base/child_environment.h"

#include <stdlib.h>

#include <algorithm>
#include <mutex>
#include <string_view>

extern char** environ;

namespace base {

namespace {

std::mutex own_mutex;
std::vector<std::string> own_names;  // guarded by own_mutex

}  // namespace

void set_own_environment(const std::vector<std::pair<std::string, std::string>>& variables) {
  std::lock_guard lock(own_mutex);
  for (const auto& [name, value] : variables) {
    if (name.empty() || name.find('=') != std::string::npos) continue;
    if (::getenv(name.c_str()) != nullptr) continue;  // the user's
    if (::setenv(name.c_str(), value.c_str(), 0) != 0) continue;
    if (std::find(own_names.begin(), own_names.end(), name) == own_names.end())
      own_names.push_back(name);
  }
}

std::vector<std::string> own_environment_names() {
  std::lock_guard lock(own_mutex);
  return own_names;
}

std::vector<std::string> withheld_from_children() {
  auto names = own_environment_names();
  // The desktop's proof that the user started this copy serves this copy's window only.
  names.insert(names.end(), {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"});
  return names;
}

ChildEnvironment::ChildEnvironment() {
  const auto own = withheld_from_children();
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const auto name = text.substr(0, text.find('='));
    if (std::find(own.begin(), own.end(), name) != own.end()) continue;
    entries_.emplace_back(text);
  }
  // Pointers are taken only once entries_ is complete: growth moves the strings, and a short
  // string keeps its text inside the object, so earlier pointers would dangle.
  for (auto& entry : entries_) pointers_.push_back(entry.data());
  pointers_.push_back(nullptr);
}

}  // namespace base
