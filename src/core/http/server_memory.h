// Which servers failed a request a short while ago. A small document that two servers carry
// (the version manifest, the release manifest) is asked of a server that did not fail lately
// before one that did, so that a silent or unreachable server costs the run its wait once,
// not at every command. Servers are told apart by their origin (scheme, host and port), so a
// failure of the release manifest on the update server also moves the next version manifest
// to the API server. A failure is forgotten when that server answers again, or `hold` after
// it; the servers' own order holds otherwise.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace core {

class ServerMemory {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ServerMemory(std::chrono::milliseconds hold = std::chrono::minutes(10));
  ServerMemory(const ServerMemory&) = delete;
  ServerMemory& operator=(const ServerMemory&) = delete;

  // A request to the server of `url` got no answer, or its answer broke off.
  void note_failure(std::string_view url);
  // The server of `url` answered (whatever it said).
  void note_answer(std::string_view url);
  bool failed_lately(std::string_view url) const;

  // The positions of `urls` in the order to ask them: the servers that did not fail lately
  // first, then the others, each group in the given order.
  std::vector<std::size_t> order(const std::vector<std::string>& urls) const;

 private:
  bool failed_lately_locked(const std::string& origin, Clock::time_point now) const;

  std::chrono::milliseconds hold_;
  mutable std::mutex mutex_;
  std::map<std::string, Clock::time_point> failed_at_;  // origin -> its last failure
};

// The memory of this process, for the rest of its run.
ServerMemory& process_server_memory();

}  // namespace core
