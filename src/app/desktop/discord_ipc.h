// The rich-presence client: Discord's local IPC protocol over the Unix socket the Discord
// desktop client listens on. Every call blocks on socket I/O, so it belongs on the runtime's
// blocking pool, never on a worker thread or the main thread.
//
// Frame: opcode (u32, little-endian), payload length in bytes (u32, little-endian), then the
// payload, compact UTF-8 JSON with object keys in ascending byte order.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/file_io.h"
#include "base/result.h"

namespace app {

enum class PresenceOpcode : std::uint32_t {
  handshake = 0,  // {"client_id", "v": 1}; Discord answers with one frame
  frame = 1,      // a command such as SET_ACTIVITY; its answer is never read
  close = 2,      // {}: the client is leaving
};

std::string encode_presence_frame(PresenceOpcode opcode, const nlohmann::json& payload);

// The fixed part at the front of every frame.
inline constexpr std::size_t presence_header_bytes = 8;

struct PresenceHeader {
  std::uint32_t opcode = 0;
  std::uint32_t length = 0;  // payload bytes that follow the header
};

// Reads the header at the front of `bytes`, which must hold at least presence_header_bytes.
// Refuses a length beyond what a reply from the Discord client may be, so that nobody
// allocates what a peer merely announces.
base::Result<PresenceHeader> decode_presence_header(std::string_view bytes);

// Accepts a reply's payload only when it is JSON text (which also makes it well-formed UTF-8).
base::Result<void> check_presence_payload(std::string_view payload);

// Where the Discord client may listen, in the order tried: for N = 0..9 "discord-ipc-N" in the
// base folder, then in its Flatpak ("app/com.discordapp.Discord") and Snap ("snap.discord")
// subfolders. The base folder is the first of `runtime_dir`, `tmp_dir` that is not empty, else
// "/tmp".
std::vector<std::filesystem::path> presence_socket_paths(std::string_view runtime_dir,
                                                         std::string_view tmp_dir);
// The same from $XDG_RUNTIME_DIR and $TMPDIR.
std::vector<std::filesystem::path> presence_socket_paths();

// An open connection to the Discord client. Move-only; closes its socket when destroyed.
class PresencePipe {
 public:
  PresencePipe() = default;
  // `io_timeout` bounds each write of a frame.
  explicit PresencePipe(int fd, std::chrono::milliseconds io_timeout = std::chrono::seconds(5))
      : fd_(fd), io_timeout_(io_timeout) {}

  bool is_open() const { return static_cast<bool>(fd_); }
  int fd() const { return fd_.get(); }
  std::chrono::milliseconds io_timeout() const { return io_timeout_; }

 private:
  base::UniqueFd fd_;
  std::chrono::milliseconds io_timeout_{5000};
};

// Opens the first socket of `sockets` that accepts a connection from a peer running as this
// user, sends the handshake for `application_id` and reads the one answer frame, which must be
// UTF-8 JSON (its content is not examined). Once a socket is open, a failed handshake fails the
// call without trying the next socket. Reads and writes give up after `io_timeout`.
base::Result<PresencePipe> presence_connect(std::string_view application_id,
                                            const std::vector<std::filesystem::path>& sockets,
                                            std::chrono::milliseconds io_timeout);

// Every frame below first reads and drops what Discord sent since the last one (its answers
// to SET_ACTIVITY and any event), and keeps doing so while its own write waits: nothing else
// reads them, and unread answers would fill the socket until Discord, blocked on writing them,
// stops reading ours. A connection Discord closed fails the frame.

// SET_ACTIVITY with this process's id and a fresh nonce.
base::Result<void> presence_set_activity(PresencePipe& pipe, const nlohmann::json& activity);
// SET_ACTIVITY with a null activity.
base::Result<void> presence_clear_activity(PresencePipe& pipe);
// The close frame. The socket itself closes with the PresencePipe.
base::Result<void> presence_close(PresencePipe& pipe);

// A random version-4 UUID in its hyphenated lower-case form.
std::string random_uuid_v4();

}  // namespace app
