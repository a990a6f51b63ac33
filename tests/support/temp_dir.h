// A folder of its own for one test, removed with everything in it at the end of the test.
//
// Also when the process ends before the owner's destructor runs: a death test's child that
// calls std::exit, or a test's own time limit that ends the process (exit_now below). What the
// folders of a process hold is removed at its exit; a forked child never removes its parent's.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace qm_test {

namespace detail {

// The folders of the TempDirs alive in this process, each with the process that made it.
class LiveFolders {
 public:
  // Never destroyed: a TempDir may still go after the exit handlers have run.
  static LiveFolders& get() {
    static LiveFolders* live = new LiveFolders;
    return *live;
  }

  void add(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    folders_.emplace_back(::getpid(), path);
  }
  void forget(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    std::erase_if(folders_, [&](const auto& folder) { return folder.second == path; });
  }
  // Removes the folders this process made. A lock another thread held at a fork stays held in
  // the child: after a while it gives up rather than hang the child's exit.
  void remove_own() {
    std::unique_lock lock(mutex_, std::chrono::seconds(1));
    if (!lock) return;
    const pid_t self = ::getpid();
    std::erase_if(folders_, [self](const auto& folder) {
      if (folder.first != self) return false;
      std::error_code ignored;
      std::filesystem::remove_all(folder.second, ignored);
      return true;
    });
  }

 private:
  LiveFolders() {
    std::atexit([] { get().remove_own(); });
  }

  std::timed_mutex mutex_;
  std::vector<std::pair<pid_t, std::filesystem::path>> folders_;
};

}  // namespace detail

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::filesystem::filesystem_error("mkdtemp",
                                              std::error_code(errno, std::generic_category()));
    path_ = pattern;
    detail::LiveFolders::get().add(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    detail::LiveFolders::get().forget(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Ends the process at once with `code`, as std::_Exit does (no destructor, no exit handler:
// other threads may still run), after removing the TempDirs this process made.
[[noreturn]] inline void exit_now(int code) {
  detail::LiveFolders::get().remove_own();
  std::_Exit(code);
}

}  // namespace qm_test
