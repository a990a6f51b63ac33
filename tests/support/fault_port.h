// A loopback port that misbehaves at the level of connections, for one test:
//   refusing  nothing listens there: a connection attempt is refused at once;
//   dropping  a listener whose queue is full (backlog 0, filled by a connection of its own):
//             the kernel drops further connection attempts, as a firewall that drops packets
//             does, and a client waits until its own limit;
//   silent    a listener that never accepts: the kernel completes the connection, and nothing
//             is ever answered, not even the TLS handshake.
// The listener, if any, lives as long as the object.
#pragma once

#include <string>

namespace qm_test {

class FaultPort {
 public:
  enum class Kind { refusing, dropping, silent };

  // On `port` of 127.0.0.1, or on a free one when 0. Throws std::runtime_error when the port
  // cannot be had.
  explicit FaultPort(Kind kind, int port = 0);
  ~FaultPort();
  FaultPort(const FaultPort&) = delete;
  FaultPort& operator=(const FaultPort&) = delete;

  int port() const { return port_; }
  // Silent only: how many connections have arrived since the last call (they are closed).
  int take_arrived();
  // "https://127.0.0.1:<port>".
  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  int port_ = 0;
  int listener_ = -1;
  int filler_ = -1;  // the connection that fills a dropping listener's queue
};

}  // namespace qm_test
