/*
 * Keeps the time of the last failure per origin and turns it into an asking order. Failures write
 * an entry, answers erase it, and lookups compare its age with the hold. One mutex guards the map;
 * URLs are parsed before it is taken.
 */
#include "core/http/server_memory.h"

#include <algorithm>

#include "core/http/url_policy.h"

namespace core {

ServerMemory::ServerMemory(std::chrono::milliseconds hold) : hold_(hold) {}

void ServerMemory::note_failure(std::string_view url) {
  std::string origin = url_origin(url);
  // Without this, URLs that yield no origin would share one entry and mark each other as failed.
  if (origin.empty()) return;
  std::lock_guard lock(mutex_);
  failed_at_[std::move(origin)] = Clock::now();
}

void ServerMemory::note_answer(std::string_view url) {
  const std::string origin = url_origin(url);
  std::lock_guard lock(mutex_);
  failed_at_.erase(origin);
}

bool ServerMemory::failed_lately_locked(const std::string& origin, Clock::time_point now) const {
  const auto found = failed_at_.find(origin);
  // An age equal to the hold no longer counts; the expired entry stays in the map until an answer
  // erases it or a new failure overwrites it.
  return found != failed_at_.end() && now - found->second < hold_;
}

bool ServerMemory::failed_lately(std::string_view url) const {
  const std::string origin = url_origin(url);
  std::lock_guard lock(mutex_);
  return failed_lately_locked(origin, Clock::now());
}

std::vector<std::size_t> ServerMemory::order(const std::vector<std::string>& urls) const {
  std::vector<std::string> origins;
  for (const std::string& url : urls) origins.push_back(url_origin(url));
  std::vector<bool> failed(urls.size());
  {
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < urls.size(); ++i) failed[i] = failed_lately_locked(origins[i], now);
  }
  std::vector<std::size_t> positions(urls.size());
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
  // Positions move, not URLs: failed {true, false, false} gives {1, 2, 0}.
  std::stable_partition(positions.begin(), positions.end(),
                        [&](std::size_t i) { return !failed[i]; });
  return positions;
}

ServerMemory& process_server_memory() {
  // Leaked on purpose, like the runtime: commands may still use it while the process ends.
  static ServerMemory* const memory = new ServerMemory();
  return *memory;
}

}  // namespace core
