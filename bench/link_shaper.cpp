// A home link on the loopback, for the benchmarks: a TCP relay between the clients and one
// upstream server that delays every byte by half the round trip in each direction and caps
// the total rate of all connections together, as one shared line does. The bytes pass
// unchanged, so TLS runs end to end between the client and the server.
//
//   link_shaper UPSTREAM_PORT RTT_MS RATE_MBIT PORT_FILE [QUEUE_MS]
//
// It listens on a free port of 127.0.0.1, writes that port to PORT_FILE once it accepts, and
// runs until SIGTERM or SIGINT; then it prints to stderr what it carried and how late it woke
// for its timer at worst. RATE_MBIT is in 10^6 bits per second of payload (TCP and IP
// headers are not counted). QUEUE_MS (default: the round trip, at least 20 ms) is the depth
// of the line's queue: no more is read from the senders while that much waits for the line.
//
// The model, per direction: the line sends one byte after another at the rate (a token bucket
// without burst, shared by every connection), and each byte arrives one-way-delay after it
// was sent. Bytes wait in a timed queue, so the rate does not depend on how often the relay
// wakes. A new connection's first bytes to the server leave no earlier than 1.5 round trips
// after its accept: the TCP handshake the loopback connect skipped. What the relay cannot
// reproduce: the clients' and the server's own TCP run on the loopback, so slow start and
// windows over the long line are not part of the figures.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <list>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/file_io.h"

namespace {

using Clock = std::chrono::steady_clock;
using Nanos = std::chrono::nanoseconds;

constexpr std::size_t read_size = 64 * 1024;
// Bytes of one direction of one connection read but not yet delivered. Reached only when a
// receiver stops reading; the line's own queue and delay hold far less.
constexpr std::size_t max_held_bytes = 16 * 1024 * 1024;
constexpr std::size_t max_connections = 256;
constexpr std::uint64_t own_fd_bit = 1ULL << 63;

// One direction of the shared line: when it is free to send the next byte.
class Line {
 public:
  Line(double nanos_per_byte, Nanos delay, Nanos queue)
      : nanos_per_byte_(nanos_per_byte), delay_(delay), queue_(queue) {}

  // `bytes` read at `now` go onto the line behind what is queued; answers when they arrive.
  Clock::time_point send(Clock::time_point now, std::size_t bytes) {
    free_at_ = std::max(now, free_at_) +
               Nanos(static_cast<Nanos::rep>(nanos_per_byte_ * static_cast<double>(bytes)));
    return free_at_ + delay_;
  }
  // When an end of stream read at `now` arrives: behind every byte sent before it.
  Clock::time_point arrival(Clock::time_point now) const {
    return std::max(now, free_at_) + delay_;
  }
  // The queue is full: nothing more is read until it is not.
  bool full(Clock::time_point now) const { return free_at_ - now >= queue_; }
  Clock::time_point room_at() const { return free_at_ - queue_; }

 private:
  double nanos_per_byte_;
  Nanos delay_;
  Nanos queue_;
  Clock::time_point free_at_{};
};

struct Chunk {
  Clock::time_point due;  // when it has crossed the line
  std::vector<char> bytes;
  std::size_t sent = 0;  // bytes of it already written to the receiver
};

struct Endpoint {
  base::UniqueFd fd;
  bool readable = false;  // edge-triggered: set by EPOLLIN, cleared by EAGAIN
  bool writable = false;  // the same for EPOLLOUT
};

// Bytes from one endpoint to the other, in transit.
struct Flow {
  Line* line = nullptr;
  std::deque<Chunk> transit;
  std::size_t held = 0;                      // bytes in `transit`
  Clock::time_point earliest{};              // nothing is delivered before this
  std::optional<Clock::time_point> end_due;  // the sender's end of stream arrives then
  bool ended = false;                        // the receiver was shut for writing
};

struct Connection {
  Endpoint client, server;
  Flow up, down;  // client to server, server to client
  bool broken = false;
  std::size_t carried_up = 0, carried_down = 0;
};

// Epoll's data for a descriptor: its connection and which end.
struct Tag {
  Connection* connection;
  bool server_side;
};

base::UniqueFd listen_on_loopback(int& port) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 128) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return base::UniqueFd();
  }
  port = ntohs(address.sin_port);
  return fd;
}

// A blocking connect (the server is on the loopback, so it answers at once), then
// non-blocking like every other socket here.
base::UniqueFd connect_upstream(int port) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return base::UniqueFd();
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
  return fd;
}

class Relay {
 public:
  Relay(int upstream_port, Line up, Line down, Nanos one_way)
      : upstream_port_(upstream_port), up_(up), down_(down), one_way_(one_way) {}

  int run(const char* port_file) {
    epoll_ = base::UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
    int port = 0;
    listener_ = listen_on_loopback(port);
    if (!epoll_ || !listener_) {
      std::perror("link_shaper: listen");
      return 1;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    signals_ = base::UniqueFd(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
    watch(listener_.get(), EPOLLIN, nullptr);
    watch(signals_.get(), EPOLLIN, nullptr);
    {
      const std::string temporary = std::string(port_file) + ".new";
      std::ofstream(temporary) << port << "\n";
      if (std::rename(temporary.c_str(), port_file) != 0) {
        std::perror("link_shaper: port file");
        return 1;
      }
    }

    std::vector<epoll_event> events(64);
    while (!stopping_) {
      const Clock::time_point now = Clock::now();
      deliver(now);
      take_in(now);
      close_finished();
      const std::optional<Clock::time_point> wake = next_wake(Clock::now());
      timespec timeout{};
      timespec* wait = nullptr;
      if (wake) {
        const auto left =
            std::max(Nanos(0), std::chrono::duration_cast<Nanos>(*wake - Clock::now()));
        timeout.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
        timeout.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
        wait = &timeout;
      }
      const int n = ::epoll_pwait2(epoll_.get(), events.data(), static_cast<int>(events.size()),
                                   wait, nullptr);
      if (n < 0 && errno != EINTR) {
        std::perror("link_shaper: epoll");
        return 1;
      }
      if (n == 0 && wake) latest_ = std::max(latest_, Clock::now() - *wake);
      for (int i = 0; i < n; ++i) on_event(events[static_cast<std::size_t>(i)]);
    }
    for (const Connection& c : connections_) {
      total_up_ += c.carried_up;
      total_down_ += c.carried_down;
    }
    std::fprintf(stderr,
                 "link_shaper: %zu connections, %zu bytes down, %zu bytes up; woke at worst "
                 "%.1f ms after its time\n",
                 accepted_, total_down_, total_up_,
                 std::chrono::duration<double, std::milli>(latest_).count());
    return 0;
  }

 private:
  void watch(int fd, std::uint32_t what, Tag* tag) {
    epoll_event event{};
    event.events = what;
    // The listener and the signals are told apart from connections by the top bit, which no
    // user-space address has.
    if (tag) {
      event.data.ptr = tag;
    } else {
      event.data.u64 = static_cast<std::uint64_t>(fd) | own_fd_bit;
    }
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event);
  }

  void on_event(const epoll_event& event) {
    if (event.data.u64 & own_fd_bit) {
      const int fd = static_cast<int>(event.data.u64 & 0xffffffff);
      if (fd == signals_.get()) {
        stopping_ = true;
      } else {
        accept_all();
      }
      return;
    }
    auto* tag = static_cast<Tag*>(event.data.ptr);
    Endpoint& end = tag->server_side ? tag->connection->server : tag->connection->client;
    // An error or hang-up shows up on the next read or write.
    if (event.events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) end.readable = true;
    if (event.events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) end.writable = true;
  }

  void accept_all() {
    for (;;) {
      base::UniqueFd client(
          ::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!client) return;
      if (connections_.size() >= max_connections) continue;  // refused: closed at once
      base::UniqueFd server = connect_upstream(upstream_port_);
      if (!server) {
        std::perror("link_shaper: connect to the server");
        continue;
      }
      const Clock::time_point now = Clock::now();
      Connection& c = connections_.emplace_back();
      c.client.fd = std::move(client);
      c.server.fd = std::move(server);
      c.up.line = &up_;
      c.down.line = &down_;
      // The loopback's connect took no time; the client's first bytes wait out the handshake
      // a real line would have cost: SYN, SYN-ACK, then the bytes' own way.
      c.up.earliest = now + 3 * one_way_;
      for (const int fd : {c.client.fd.get(), c.server.fd.get()}) {
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      }
      tags_.push_back({&c, false});
      watch(c.client.fd.get(), EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET, &tags_.back());
      tags_.push_back({&c, true});
      watch(c.server.fd.get(), EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET, &tags_.back());
      ++accepted_;
    }
  }

  // Writes everything that has crossed the line to its receiver, and passes on ends of stream.
  void deliver(Clock::time_point now) {
    for (Connection& c : connections_) {
      if (c.broken) continue;
      deliver(c, c.up, c.server, now);
      deliver(c, c.down, c.client, now);
    }
  }

  void deliver(Connection& c, Flow& flow, Endpoint& to, Clock::time_point now) {
    while (!flow.transit.empty() && to.writable && !c.broken) {
      Chunk& chunk = flow.transit.front();
      if (chunk.due > now) break;
      const ssize_t n = ::send(to.fd.get(), chunk.bytes.data() + chunk.sent,
                               chunk.bytes.size() - chunk.sent, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          to.writable = false;
        } else if (errno != EINTR) {
          c.broken = true;
        }
        break;
      }
      chunk.sent += static_cast<std::size_t>(n);
      (&flow == &c.up ? c.carried_up : c.carried_down) += static_cast<std::size_t>(n);
      if (chunk.sent == chunk.bytes.size()) {
        flow.held -= chunk.bytes.size();
        flow.transit.pop_front();
      }
    }
    if (flow.transit.empty() && flow.end_due && *flow.end_due <= now && !flow.ended) {
      ::shutdown(to.fd.get(), SHUT_WR);
      flow.ended = true;
    }
  }

  // Reads from the senders while their line has room, one read per sender in turn, going on
  // from where the last turn stopped: the connections share the line as a home router's
  // per-flow queue shares it. (Starting each time from the first connection would give the
  // line to the oldest ones and starve a new connection's handshake behind their downloads.)
  void take_in(Clock::time_point now) {
    take_in(now, up_, false, up_turn_);
    take_in(now, down_, true, down_turn_);
  }

  void take_in(Clock::time_point now, const Line& line, bool downstream,
               std::list<Connection>::iterator& turn) {
    std::size_t idle = 0;  // senders in a row that had nothing to read
    while (idle < connections_.size() && !line.full(now)) {
      if (turn == connections_.end()) turn = connections_.begin();
      Connection& c = *turn++;
      const bool read = !c.broken && (downstream ? read_once(c, c.server, c.down, now)
                                                 : read_once(c, c.client, c.up, now));
      idle = read ? 0 : idle + 1;
    }
  }

  bool read_once(Connection& c, Endpoint& from, Flow& flow, Clock::time_point now) {
    if (!from.readable || flow.end_due || flow.held >= max_held_bytes || flow.line->full(now))
      return false;
    Chunk chunk;
    chunk.bytes.resize(read_size);
    const ssize_t n = ::recv(from.fd.get(), chunk.bytes.data(), chunk.bytes.size(), 0);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        from.readable = false;
      } else if (errno != EINTR) {
        c.broken = true;
      }
      return false;
    }
    if (n == 0) {
      flow.end_due = std::max(flow.line->arrival(now), flow.earliest);
      from.readable = false;
      return false;
    }
    chunk.bytes.resize(static_cast<std::size_t>(n));
    chunk.due = std::max(flow.line->send(now, chunk.bytes.size()), flow.earliest);
    flow.held += chunk.bytes.size();
    flow.transit.push_back(std::move(chunk));
    return true;
  }

  // A connection ends when both ways have ended, or at once when a side broke.
  void close_finished() {
    for (auto it = connections_.begin(); it != connections_.end();) {
      Connection& c = *it;
      if (c.broken || (c.up.ended && c.down.ended)) {
        total_up_ += c.carried_up;
        total_down_ += c.carried_down;
        // Closing the descriptors removes them from epoll; their tags go with them.
        tags_.remove_if([&c](const Tag& tag) { return tag.connection == &c; });
        const auto next = std::next(it);
        if (up_turn_ == it) up_turn_ = next;
        if (down_turn_ == it) down_turn_ = next;
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // The next moment something becomes due: a chunk or an end of stream to deliver, or room
  // on a full line for a sender that has bytes waiting. None: wait for the sockets alone.
  std::optional<Clock::time_point> next_wake(Clock::time_point now) const {
    std::optional<Clock::time_point> wake;
    auto consider = [&wake](Clock::time_point at) { wake = wake ? std::min(*wake, at) : at; };
    for (const Connection& c : connections_) {
      if (c.broken) {
        consider(now);
        continue;
      }
      for (const auto& [flow, from, to] :
           {std::tuple{&c.up, &c.client, &c.server}, std::tuple{&c.down, &c.server, &c.client}}) {
        if (!flow->transit.empty() && to->writable) consider(flow->transit.front().due);
        if (flow->transit.empty() && flow->end_due && !flow->ended) consider(*flow->end_due);
        if (from->readable && !flow->end_due && flow->held < max_held_bytes &&
            flow->line->full(now)) {
          consider(flow->line->room_at());
        }
      }
    }
    return wake;
  }

  int upstream_port_;
  Line up_, down_;
  Nanos one_way_;
  base::UniqueFd epoll_, listener_, signals_;
  std::list<Connection> connections_;  // stable addresses: epoll's tags point into it
  // The next connection to read from, per direction (end: start at the first).
  std::list<Connection>::iterator up_turn_ = connections_.end(), down_turn_ = connections_.end();
  std::list<Tag> tags_;
  bool stopping_ = false;
  std::size_t accepted_ = 0, total_up_ = 0, total_down_ = 0;
  // How much later than planned the relay woke for its timer: the emulation's own error on a
  // busy machine (a receiver that does not read is the receiver's, and is not counted).
  Nanos latest_{0};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s UPSTREAM_PORT RTT_MS RATE_MBIT PORT_FILE [QUEUE_MS]\n",
                 argv[0]);
    return 2;
  }
  const int upstream_port = std::atoi(argv[1]);
  const double rtt_ms = std::atof(argv[2]);
  const double rate_mbit = std::atof(argv[3]);
  const double queue_ms = argc == 6 ? std::atof(argv[5]) : std::max(rtt_ms, 20.0);
  if (upstream_port <= 0 || upstream_port > 65535 || rtt_ms < 0 || rate_mbit <= 0 ||
      queue_ms <= 0) {
    std::fprintf(stderr, "link_shaper: bad arguments\n");
    return 2;
  }
  const Nanos one_way(static_cast<Nanos::rep>(rtt_ms * 1e6 / 2));
  const Nanos queue(static_cast<Nanos::rep>(queue_ms * 1e6));
  const double nanos_per_byte = 8e3 / rate_mbit;  // 8 bits at rate_mbit * 10^6 bits per second
  Relay relay(upstream_port, Line(nanos_per_byte, one_way, queue),
              Line(nanos_per_byte, one_way, queue), one_way);
  return relay.run(argv[4]);
}
