/*
 * Sets up a loopback TCP port whose connections fail in a chosen way, using only kernel socket
 * behaviour and no thread. The constructor does all the arranging, and the descriptors it keeps
 * open hold the fault in place until the destructor closes them. A descriptor of -1 means there is
 * nothing to close or accept from.
 */
#include "fault_port.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace qm_test {

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

// Reads errno, so call it straight after the system call that failed.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("fault port: " + what + ": " + std::strerror(errno));
}

}  // namespace

FaultPort::FaultPort(Kind kind, int port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) fail("socket");
  const int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address = loopback(port);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    fail("bind " + std::to_string(port));
  }
  // With port 0 the kernel picks the number at bind. Reading it back fills port_, and also the
  // address that the filler connects to below.
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);

  if (kind == Kind::refusing) {
    // Bound and closed without listening: nothing answers there.
    ::close(listener_);
    listener_ = -1;
    return;
  }
  if (::listen(listener_, kind == Kind::dropping ? 0 : 64) != 0) fail("listen");
  // take_arrived never waits.
  ::fcntl(listener_, F_SETFL, ::fcntl(listener_, F_GETFL) | O_NONBLOCK);
  if (kind == Kind::dropping) {
    // A backlog of 0 holds one connection that nobody accepts; once it is taken, the kernel
    // drops every further attempt (net.ipv4.tcp_abort_on_overflow is 0 by default).
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (filler_ < 0) fail("socket");
    if (::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      fail("connect");
    }
  }
}

int FaultPort::take_arrived() {
  int arrived = 0;
  for (;;) {
    // A refusing port has no listener to ask. On a dropping port this loop would accept the filler
    // itself and free the queue.
    if (listener_ < 0) return 0;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return arrived;
    ::close(connection);
    ++arrived;
  }
}

FaultPort::~FaultPort() {
  if (filler_ >= 0) ::close(filler_);
  if (listener_ >= 0) ::close(listener_);
}

}  // namespace qm_test
