// One install or repair at a time per process. An install owns every file under the game
// root while it runs (its part files, its staging folder, the version folders it replaces),
// so a second install or a repair started meanwhile would delete or rewrite files under it.
// Such a call is refused at once with `install_busy_text` instead of waiting: the launcher
// page shows the text and offers a retry, and a second install queued behind the first
// would only download the same package again.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

namespace core {

inline constexpr const char* install_busy_text = "baska bir kurulum suruyor";

// Held while an install or repair runs. Copies share the one hold, which ends when the last
// copy goes: work handed to the blocking pool keeps a copy, so the lock outlives a task that
// was cancelled or failed while that work still touches the game root. No thread owns it,
// so a coroutine may keep it across its waits whatever thread it resumes on.
class InstallGuard {
 public:
  bool held() const { return hold_ != nullptr; }

 private:
  friend std::optional<InstallGuard> try_lock_install();
  struct Hold {
    explicit Hold(std::atomic<bool>* flag) : flag(flag) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { flag->store(false, std::memory_order_release); }
    std::atomic<bool>* flag;
  };
  explicit InstallGuard(std::atomic<bool>* flag) : hold_(std::make_shared<Hold>(flag)) {}
  std::shared_ptr<Hold> hold_;
};

// The guard when no install or repair runs; none while one does.
std::optional<InstallGuard> try_lock_install();

}  // namespace core
