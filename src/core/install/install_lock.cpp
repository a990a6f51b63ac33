/*
 * Hands out the one process-wide install lock by atomically flipping a static flag, without ever
 * waiting.
 */
#include "core/install/install_lock.h"

namespace core {

std::optional<InstallGuard> try_lock_install() {
  static std::atomic<bool> busy{false};
  bool expected = false;
  if (!busy.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
    return std::nullopt;
  }
  return InstallGuard(&busy);
}

}  // namespace core
