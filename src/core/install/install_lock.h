// One install or repair at a time per process. An install owns every file under the game
// root while it runs (its part files, its staging folder, the version folders it replaces),
// so a second install or a repair started meanwhile would delete or rewrite files under it.
// Such a call is refused at once with `install_busy_text` instead of waiting: the launcher
// page shows the text and offers a retry, and a second install queued behind the first
// would only download the same package again.
#pragma once

#include <atomic>
#include <optional>

namespace core {

inline constexpr const char* install_busy_text = "baska bir kurulum suruyor";

// Held while an install or repair runs; releases on destruction. Movable, so a coroutine can
// keep it across its waits whatever thread it resumes on (no thread owns it).
class InstallGuard {
 public:
  InstallGuard(InstallGuard&& other) noexcept : flag_(other.flag_) { other.flag_ = nullptr; }
  InstallGuard& operator=(InstallGuard&&) = delete;
  InstallGuard(const InstallGuard&) = delete;
  InstallGuard& operator=(const InstallGuard&) = delete;
  ~InstallGuard() {
    if (flag_ != nullptr) flag_->store(false, std::memory_order_release);
  }

 private:
  friend std::optional<InstallGuard> try_lock_install();
  explicit InstallGuard(std::atomic<bool>* flag) : flag_(flag) {}
  std::atomic<bool>* flag_;
};

// The guard when no install or repair runs; none while one does.
std::optional<InstallGuard> try_lock_install();

}  // namespace core
