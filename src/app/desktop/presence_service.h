// The Discord presence of the process: one connection to the local Discord client, opened for
// the application id of the request that needed it, reopened for another id, with connection
// attempts at least 30 seconds apart, so that a page updating every few seconds while Discord
// is not running costs one search of the sockets every 30 seconds.
//
// Lock order: the client, then the last attempt. The client lock is held for a whole update or
// clear, so these run one at a time; the last-attempt lock is held only around reading and
// storing the instant, never while connecting or sending. A holder that failed (threw) leaves
// its lock poisoned: from then on updates answer false and clears do nothing.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/discord_durum.h"
#include "app/desktop/discord_ipc.h"
#include "base/poison_mutex.h"

namespace app {

inline constexpr std::chrono::seconds presence_attempt_interval{30};

struct PresenceSettings {
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  // The sockets to look for Discord in, in order; read at each connection attempt.
  std::function<std::vector<std::filesystem::path>()> sockets = [] {
    return presence_socket_paths();
  };
  // Bounds each read and write, the handshake's answer included: the client lock is held
  // meanwhile, and a Discord that never answers must not stall every later presence job.
  std::chrono::milliseconds io_timeout{5000};
};

// The open connection and the application id it was opened for.
struct PresenceConnection {
  PresencePipe pipe;
  std::string uygulama;
};

class PresenceService {
 public:
  explicit PresenceService(PresenceSettings settings = {});
  PresenceService(const PresenceService&) = delete;
  PresenceService& operator=(const PresenceService&) = delete;

  // Shows the request's activity; true when it was written to Discord. Blocks on socket I/O.
  bool update_presence(DiscordDurum request);
  // Clears the activity on an open connection; never connects and never drops the connection,
  // not even when the write fails. Blocks on socket I/O.
  void clear_presence();

 private:
  // Claims the right to a connection attempt now; false when the last one was less than 30
  // whole seconds ago or its lock is poisoned. Called with the client lock held.
  bool claim_attempt();

  PresenceSettings settings_;
  base::PoisonMutex client_lock_;
  std::optional<PresenceConnection> client_;  // guarded by client_lock_
  base::PoisonMutex last_attempt_lock_;
  std::optional<std::chrono::steady_clock::time_point> last_attempt_;  // by last_attempt_lock_
};

// The process's presence, created on first use and kept until exit (no close frame is sent;
// the socket ends with the process).
PresenceService& presence_service();

}  // namespace app
