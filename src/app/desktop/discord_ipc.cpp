/*
 * Talks to the Discord client over a Unix socket, one framed JSON message at a time.
 * presence_connect walks the candidate paths, keeps the first connected socket whose peer runs as
 * this user, and does the handshake with blocking calls bounded by the socket timeouts. The
 * PresencePipe it returns is then passed to the set, clear and close calls, which share
 * send_draining: it writes without blocking and discards incoming bytes between attempts. The
 * handshake must come first, because its answer is the only one parsed; draining ignores frame
 * boundaries, so no later reply could be picked out of the stream.
 */
#include "app/desktop/discord_ipc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

namespace app {

namespace {

// Discord's answer to the handshake is about a kilobyte; anything far larger is not Discord.
constexpr std::uint32_t max_reply_bytes = 1 << 20;
// What one drain reads at most before the write goes on: a peer that sends without end cannot
// keep a frame from being written.
constexpr std::size_t max_drain_bytes = 1 << 20;
constexpr int socket_count = 10;
// The empty entry stands for the base folder itself; being first, it is tried before the two
// subfolders for each number.
constexpr std::array<std::string_view, 3> socket_folders = {"", "app/com.discordapp.Discord",
                                                            "snap.discord"};

// `error` is passed by value, so errno is read before strerror or the string building can change
// it.
base::Error system_error(std::string_view what, int error) {
  return base::with_prefix(
      what, std::strerror(error) + std::string(" (os error ") + std::to_string(error) + ")");
}

// Shifting puts the low byte first whatever the host's byte order: 258 (0x0102) becomes 02 01 00
// 00.
void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The bytes must be unsigned: a signed 0x80 would sign-extend and set all the higher bits. Each is
// widened before its shift, so a top byte of 0x80 or more does not overflow int.
std::uint32_t get_u32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// send may take only part of the bytes, hence the loop. When the socket's send timeout expires,
// send fails with EAGAIN, which ends the write as an error; only EINTR is retried.
base::Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a peer that went away must fail the write, not raise SIGPIPE.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return system_error("discord yazilamadi", errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

// Succeeds only with all `size` bytes read. A size of 0 returns at once without touching the
// socket, and an end of stream before the last byte is an error.
base::Result<void> read_exact(int fd, char* out, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::recv(fd, out, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return system_error("discord okunamadi", errno);
    }
    if (got == 0) return base::err("discord okunamadi: baglanti kapandi");
    out += got;
    size -= static_cast<std::size_t>(got);
  }
  return {};
}

// The blocking way to write, used for the handshake, when there are no earlier answers to drain.
base::Result<void> send_frame(PresencePipe& pipe, PresenceOpcode opcode,
                              const nlohmann::json& payload) {
  if (!pipe.is_open()) return base::err("discord baglantisi yok");
  return write_all(pipe.fd(), encode_presence_frame(opcode, payload));
}

// Reads and drops what has arrived, without waiting. Frame boundaries do not matter: nothing
// after the handshake's answer is ever parsed.
base::Result<void> drain_replies(int fd) {
  char buffer[16384];
  // Reaching the cap is a success too: what is left waits for the next call. With full buffers
  // that is 64 reads of 16 KiB.
  for (std::size_t total = 0; total < max_drain_bytes;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
      total += static_cast<std::size_t>(got);
    } else if (got == 0) {
      return base::err("discord okunamadi: baglanti kapandi");
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Nothing more is waiting, which is the usual way out.
      return {};
    } else if (errno != EINTR) {
      return system_error("discord okunamadi", errno);
    }
  }
  return {};
}

// A frame written after the handshake, reading Discord's answers whenever the write would wait.
base::Result<void> send_draining(PresencePipe& pipe, PresenceOpcode opcode,
                                 const nlohmann::json& payload) {
  if (!pipe.is_open()) return base::err("discord baglantisi yok");
  const int fd = pipe.fd();
  const std::string frame = encode_presence_frame(opcode, payload);
  std::string_view bytes = frame;
  // One deadline covers the whole frame however many parts it goes out in. It is needed because
  // the socket timeouts have no effect on MSG_DONTWAIT calls.
  const auto deadline = std::chrono::steady_clock::now() + pipe.io_timeout();
  while (!bytes.empty()) {
    // Draining before each attempt frees a peer that is stuck writing to us, and notices a closed
    // connection before more is sent.
    if (auto drained = drain_replies(fd); !drained) return drained;
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
      return system_error("discord yazilamadi", errno);
    // The cast cuts to whole milliseconds, so 0.4 ms left counts as 0 and ends the write.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return system_error("discord yazilamadi", ETIMEDOUT);
    // POLLIN is watched as well as POLLOUT: the peer may make room for our bytes only after its
    // own answers have been read.
    pollfd ready{fd, POLLIN | POLLOUT, 0};
    // A poll that times out returns 0 and is no error here: the loop drains and tries to send once
    // more, then finds the deadline passed.
    if (::poll(&ready, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
      return system_error("discord yazilamadi", errno);
  }
  return {};
}

// Reads one frame and checks that its payload is JSON text.
base::Result<void> read_reply(int fd) {
  std::array<char, presence_header_bytes> header{};
  if (auto read = read_exact(fd, header.data(), header.size()); !read) return read;
  const auto decoded = decode_presence_header(std::string_view(header.data(), header.size()));
  if (!decoded) return base::Error{decoded.error()};
  // The allocation is bounded because decode_presence_header has already refused a length above
  // max_reply_bytes. A length of 0 gives an empty payload, which then fails as not being JSON.
  std::string payload(decoded->length, '\0');
  if (auto read = read_exact(fd, payload.data(), payload.size()); !read) return read;
  return check_presence_payload(payload);
}

// Splits the timeout into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. It must not
// be 0, since a zero timeval means waiting without limit.
void set_timeouts(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// A connected socket at `path` whose listener runs as this user; none otherwise. The socket
// may sit in a shared folder such as /tmp, where another user could have put it.
PresencePipe open_socket(const std::filesystem::path& path, std::chrono::milliseconds io_timeout) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // `>=` keeps one byte for the terminating NUL that the copy below includes. With Linux's
  // 108-byte sun_path, a path of 107 bytes fits and one of 108 is skipped.
  if (text.size() >= sizeof address.sun_path) return {};
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);

  // The pipe owns the descriptor from here on, so each early return below closes it.
  PresencePipe pipe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0), io_timeout);
  if (!pipe.is_open()) return {};
  set_timeouts(pipe.fd(), io_timeout);  // also bounds a connect to a listener that never accepts
  if (::connect(pipe.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return {};
  }
  // The kernel fills in these credentials, so the peer cannot choose them. They hold its effective
  // user id, hence geteuid.
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(pipe.fd(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
      peer.uid != ::geteuid()) {
    return {};
  }
  return pipe;
}

// A null `activity` clears the presence.
nlohmann::json set_activity_command(nlohmann::json activity) {
  return {
      {"cmd", "SET_ACTIVITY"},
      {"args", {{"pid", static_cast<std::int64_t>(::getpid())}, {"activity", std::move(activity)}}},
      {"nonce", random_uuid_v4()}};
}

}  // namespace

// The length counts the bytes of the dumped body, so the body is built first. A close frame with
// {} is 02 00 00 00, 02 00 00 00, then the two bytes of "{}".
std::string encode_presence_frame(PresenceOpcode opcode, const nlohmann::json& payload) {
  // nlohmann keeps object keys sorted; texts that are not UTF-8 are replaced, never thrown on.
  const std::string body = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string frame;
  frame.reserve(8 + body.size());
  put_u32(frame, static_cast<std::uint32_t>(opcode));
  put_u32(frame, static_cast<std::uint32_t>(body.size()));
  frame += body;
  return frame;
}

base::Result<PresenceHeader> decode_presence_header(std::string_view bytes) {
  if (bytes.size() < presence_header_bytes) return base::err("discord yaniti eksik");
  const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
  // The opcode is at offset 0 and the length at offset 4, both little-endian.
  const PresenceHeader header{get_u32(raw), get_u32(raw + 4)};
  if (header.length > max_reply_bytes) return base::err("discord yaniti cok buyuk");
  return header;
}

base::Result<void> check_presence_payload(std::string_view payload) {
  // nlohmann's reader refuses ill-formed UTF-8 inside strings.
  if (!nlohmann::json::accept(payload)) return base::err("discord yaniti JSON degil");
  return {};
}

// The number is the outer loop, so all three folders are tried for discord-ipc-0 before any for
// discord-ipc-1, giving 30 paths in all.
std::vector<std::filesystem::path> presence_socket_paths(std::string_view runtime_dir,
                                                         std::string_view tmp_dir) {
  const std::filesystem::path base = !runtime_dir.empty() ? std::filesystem::path(runtime_dir)
                                     : !tmp_dir.empty()   ? std::filesystem::path(tmp_dir)
                                                          : std::filesystem::path("/tmp");
  std::vector<std::filesystem::path> paths;
  for (int n = 0; n < socket_count; ++n) {
    const std::string name = "discord-ipc-" + std::to_string(n);
    for (std::string_view folder : socket_folders) {
      paths.push_back(folder.empty() ? base / name : base / folder / name);
    }
  }
  return paths;
}

std::vector<std::filesystem::path> presence_socket_paths() {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  const char* tmp_dir = std::getenv("TMPDIR");
  // An unset variable becomes "", which is treated like an empty one; a string_view must not be
  // built from a null pointer.
  return presence_socket_paths(runtime_dir ? runtime_dir : "", tmp_dir ? tmp_dir : "");
}

base::Result<PresencePipe> presence_connect(std::string_view application_id,
                                            const std::vector<std::filesystem::path>& sockets,
                                            std::chrono::milliseconds io_timeout) {
  for (const auto& path : sockets) {
    PresencePipe pipe = open_socket(path, io_timeout);
    // A path that is missing, too long, refused or served by another user is passed over; only
    // from here on does a failure end the search.
    if (!pipe.is_open()) continue;
    const nlohmann::json handshake = {{"v", 1}, {"client_id", application_id}};
    if (auto sent = send_frame(pipe, PresenceOpcode::handshake, handshake); !sent) {
      return std::move(sent).take_error();
    }
    if (auto reply = read_reply(pipe.fd()); !reply) return std::move(reply).take_error();
    return pipe;
  }
  // Also the answer for an empty `sockets` list.
  return base::err("discord bulunamadi");
}

// Success means the whole frame was handed to the socket, not that Discord accepted the activity.
base::Result<void> presence_set_activity(PresencePipe& pipe, const nlohmann::json& activity) {
  return send_draining(pipe, PresenceOpcode::frame, set_activity_command(activity));
}

// The connection stays open, so another activity can follow on the same pipe.
base::Result<void> presence_clear_activity(PresencePipe& pipe) {
  return send_draining(pipe, PresenceOpcode::frame, set_activity_command(nullptr));
}

base::Result<void> presence_close(PresencePipe& pipe) {
  return send_draining(pipe, PresenceOpcode::close, nlohmann::json::object());
}

std::string random_uuid_v4() {
  std::random_device device;
  std::array<unsigned char, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    // Each call gives 32 random bits, so four calls fill the 16 bytes.
    const unsigned int word = device();
    for (std::size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<unsigned char>(word >> (8 * j));
  }
  // Keeps the low four bits and sets the high ones to 4: 0xab becomes 0x4b. The next line sets the
  // top two bits to 10, so 0xff becomes 0xbf.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += hex[bytes[i] >> 4];
    text += hex[bytes[i] & 0x0f];
  }
  return text;
}

}  // namespace app
