/*
 * Plays the server end of Discord's local socket. One thread runs serve(), which polls a wake
 * pipe, the listening socket and the clients, and passes readable clients to take_frames() to
 * split the stream into frames, record them and answer. Test threads read those records under
 * mutex_ and sleep on changed_ until enough has arrived.
 */
#include "app/fake_discord.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "patience.h"

namespace qm_test {

namespace {

// Reads little-endian, highest byte first: 02 01 00 00 gives 258. The cast to unsigned char keeps
// bytes from 0x80 up from being sign-extended over the rest.
std::uint32_t get_u32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

// The header is 8 bytes, opcode then payload length, both little-endian: opcode 1 with "READY"
// starts 01 00 00 00 05 00 00 00.
std::string frame(std::uint32_t opcode, const std::string& payload) {
  std::string out;
  for (std::uint32_t value : {opcode, static_cast<std::uint32_t>(payload.size())}) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  }
  return out + payload;
}

// Blocks while the client does not read, as Discord's writes do, but only for a while: a fake
// stuck on a client that never reads hangs up instead of hanging the test.
bool send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // May take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into an
    // error instead of a SIGPIPE that would end the test process.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Discord's answer to a command repeats the command's data; this one is as long as a large one.
std::string long_answer() {
  return frame(1, R"({"cmd":"SET_ACTIVITY","data":{"pad":")" + std::string(32 * 1024, 'x') +
                      R"("},"evt":null})");
}

}  // namespace

FakeDiscord::FakeDiscord(std::filesystem::path socket, Reply reply)
    : socket_(std::move(socket)), reply_(reply) {
  std::filesystem::create_directories(socket_.parent_path());
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
  if (listen_fd_ < 0 ||
      ::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 16) != 0 || ::pipe(wake_) != 0) {
    throw std::runtime_error("fake Discord cannot listen on " + socket_.string());
  }
  // Started last, because serve() uses the listening socket and the pipe at once.
  thread_ = std::thread([this] { serve(); });
}

FakeDiscord::~FakeDiscord() {
  (void)!::write(wake_[1], "x", 1);
  // After the join nothing else touches the descriptors, so they can be closed without the lock.
  thread_.join();
  for (auto& client : clients_) ::close(client.fd);
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  // Closing a Unix socket leaves its file behind, and a later bind to the same path would fail.
  std::error_code ignored;
  std::filesystem::remove(socket_, ignored);
}

void FakeDiscord::serve() {
  for (;;) {
    std::vector<pollfd> polled = {{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    {
      // Held only while copying the descriptors: poll() may sleep for long, and the tests need the
      // lock meanwhile.
      std::lock_guard lock(mutex_);
      for (const auto& client : clients_) polled.push_back({client.fd, POLLIN, 0});
    }
    if (::poll(polled.data(), polled.size(), -1) < 0) continue;
    if (polled[0].revents != 0) return;
    std::lock_guard lock(mutex_);
    if (polled[1].revents & POLLIN) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        const timeval limit{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        clients_.push_back({fd, ++accepted_, {}});
      }
      changed_.notify_all();
    }
    // Clients are found by descriptor, not by index, since an erase shifts clients_ but not
    // polled. One accepted in this round is first polled in the next.
    for (std::size_t i = 2; i < polled.size(); ++i) {
      if (polled[i].revents == 0) continue;
      for (auto it = clients_.begin(); it != clients_.end(); ++it) {
        if (it->fd != polled[i].fd) continue;
        if (!take_frames(*it)) {
          ::close(it->fd);
          clients_.erase(it);
          // Also counts connections that take_frames() ends itself, as with Reply::hang_up.
          ++hang_ups_;
          changed_.notify_all();
        }
        break;
      }
    }
  }
}

// Runs with mutex_ held by serve(). It reads once per wake-up, and an incomplete frame stays in
// the buffer for the next: of 20 bytes with length 5, 13 are taken and 7 wait.
bool FakeDiscord::take_frames(Client& client) {
  char chunk[4096];
  const ssize_t got = ::recv(client.fd, chunk, sizeof chunk, 0);
  if (got <= 0) return false;
  client.buffer.append(chunk, static_cast<std::size_t>(got));
  while (client.buffer.size() >= 8) {
    const std::uint32_t length = get_u32(client.buffer, 4);
    if (client.buffer.size() < 8 + length) break;
    Frame received{get_u32(client.buffer, 0), client.buffer.substr(8, length), client.id};
    client.buffer.erase(0, 8 + length);
    // Recorded before any answer, so a handshake that is met with a hang-up still shows up in the
    // frames.
    frames_.push_back(received);
    changed_.notify_all();
    if (received.opcode != 0) {
      if (reply_ == Reply::chatty && !send_all(client.fd, long_answer())) return false;
      continue;
    }
    switch (reply_) {
      case Reply::ready:
      case Reply::chatty:
        send_all(client.fd, frame(1, R"({"cmd":"DISPATCH","data":{"v":1},"evt":"READY"})"));
        break;
      case Reply::none:
        break;
      case Reply::not_json:
        send_all(client.fd, frame(1, "READY"));
        break;
      case Reply::not_utf8:
        send_all(client.fd, frame(1, "{\"evt\":\"\xff\xfe\"}"));
        break;
      case Reply::hang_up:
        return false;
    }
  }
  return true;
}

std::vector<FakeDiscord::Frame> FakeDiscord::wait_frames(std::size_t count) {
  std::unique_lock lock(mutex_);
  // The result is ignored: on a timeout the caller gets fewer than `count` frames and must check
  // the size.
  changed_.wait_for(lock, patience(), [&] { return frames_.size() >= count; });
  return frames_;
}

std::vector<FakeDiscord::Frame> FakeDiscord::frames() {
  std::lock_guard lock(mutex_);
  return frames_;
}

int FakeDiscord::connections() {
  std::lock_guard lock(mutex_);
  return accepted_;
}

bool FakeDiscord::wait_hang_ups(int count) {
  std::unique_lock lock(mutex_);
  // Compares with the total since construction, not since this call.
  return changed_.wait_for(lock, patience(), [&] { return hang_ups_ >= count; });
}

void FakeDiscord::drop_connections() {
  std::lock_guard lock(mutex_);
  // Shut down, not closed: the serving thread sees the end and closes them itself.
  for (const auto& client : clients_) ::shutdown(client.fd, SHUT_RDWR);
}

}  // namespace qm_test
