#include "webshell/media/media_server.h"

#include <gio/gio.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/c_handle.h"
#include "webshell/media/media_answer.h"
#include "webshell/media/request_head.h"
#include "webshell/page_log/program_log.h"

namespace webshell {

namespace {

using Clock = std::chrono::steady_clock;
template <class T>
using GObjectPtr = base::CHandle<T, g_object_unref>;
using ErrorPtr = base::CHandle<GError, g_error_free>;

constexpr std::size_t kBodyPiece = 64 * 1024;
// After the answer: how long the client may take to close its end, so that bytes it sent that
// were never read do not turn the close into a reset that could cut the answer short.
constexpr auto kLingerLimit = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 64 * 1024;
// How long the server waits for its connections when it stops: their waits end as soon as it
// cancels them, so this is only reached by a disk that does not answer.
constexpr auto kStopLimit = std::chrono::seconds(5);
// Lines about files the pages asked for and did not get, per run: enough to show why a game's
// file failed, not so many that a page asking in a loop floods the log.
constexpr int kNotFoundLines = 100;

std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0x0f];
  }
  return text;
}

base::Result<std::string> random_secret() {
  unsigned char bytes[16];
  std::size_t done = 0;
  while (done < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + done, sizeof bytes - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::err(std::string("no random bytes: ") + g_strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  return hex(bytes, sizeof bytes);
}

}  // namespace

struct MediaServer::Shared {
  MediaServerOptions options;
  MediaSite site;
  GObjectPtr<GSocketListener> listener{g_socket_listener_new()};
  GObjectPtr<GCancellable> cancel{g_cancellable_new()};  // cancelled when the server stops
  std::thread acceptor;

  std::mutex mutex;
  std::condition_variable changed;
  int active = 0;           // connections being served; guarded by mutex
  bool stopping = false;    // guarded by mutex
  int not_found_lines = 0;  // guarded by mutex
};

namespace {

using Shared = MediaServer::Shared;

// Waits until `socket` is ready for `condition` or `deadline` passes; false when it passed, the
// server stopped or the socket failed.
bool wait_for(Shared& shared, GSocket* socket, GIOCondition condition, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  GError* error = nullptr;
  const bool ready =
      g_socket_condition_timed_wait(socket, condition, left.count(), shared.cancel.get(), &error);
  if (error) g_error_free(error);
  return ready;
}

// Sends all of `data`; false when the reader took nothing for the stall limit, went away, or
// the server stopped.
bool send_all(Shared& shared, GSocket* socket, const char* data, std::size_t size) {
  while (size > 0) {
    GError* error = nullptr;
    // Not blocking: the waits are ours, bounded. GSocket sends with MSG_NOSIGNAL, so a reader
    // that went away fails the send rather than raising SIGPIPE.
    const gssize sent =
        g_socket_send_with_blocking(socket, data, size, FALSE, shared.cancel.get(), &error);
    if (sent < 0) {
      const bool would_block = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
      g_error_free(error);
      if (!would_block) return false;
      if (!wait_for(shared, socket, G_IO_OUT, Clock::now() + shared.options.stall_limit)) {
        return false;
      }
      continue;
    }
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool send_text(Shared& shared, GSocket* socket, const std::string& text) {
  return send_all(shared, socket, text.data(), text.size());
}

// The file's bytes [first, first + length), read a piece at a time: a large video costs one
// piece of memory, not its size. A file that got shorter since it was opened ends the body
// early, and the reader sees it short.
bool send_file_part(Shared& shared, GSocket* socket, const AssetFile& file, std::uint64_t first,
                    std::uint64_t length) {
  std::vector<char> piece(static_cast<std::size_t>(std::min<std::uint64_t>(length, kBodyPiece)));
  while (length > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, piece.size()));
    const ssize_t n = ::pread(file.fd(), piece.data(), want, static_cast<off_t>(first));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (!send_all(shared, socket, piece.data(), static_cast<std::size_t>(n))) return false;
    first += static_cast<std::uint64_t>(n);
    length -= static_cast<std::uint64_t>(n);
  }
  return true;
}

// Reads the request's head within the head limit; none when it did not come (the connection is
// then simply closed) or was too large (answered 431).
std::optional<std::string> read_head(Shared& shared, GSocket* socket) {
  const auto deadline = Clock::now() + shared.options.head_limit;
  std::string buffer;
  char chunk[2048];
  for (;;) {
    if (const auto length = request_head_length(buffer)) {
      buffer.resize(*length);
      return buffer;
    }
    if (buffer.size() > kMaxRequestHead) {
      send_text(shared, socket, refusal_reply(431).head);
      return std::nullopt;
    }
    if (!wait_for(shared, socket, G_IO_IN, deadline)) return std::nullopt;
    GError* error = nullptr;
    const gssize n = g_socket_receive_with_blocking(socket, chunk, sizeof chunk, FALSE,
                                                    shared.cancel.get(), &error);
    if (n < 0) {
      const bool would_block = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
      g_error_free(error);
      if (would_block) continue;
      return std::nullopt;
    }
    if (n == 0) return std::nullopt;  // the client closed before asking
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

void note_not_found(Shared& shared, const std::string& key) {
  int line = 0;
  {
    std::lock_guard lock(shared.mutex);
    line = ++shared.not_found_lines;
  }
  if (line < kNotFoundLines) {
    write_program_log("media", "no such media file: " + key);
  } else if (line == kNotFoundLines) {
    write_program_log("media", "no such media file: " + key + " (further misses are not logged)");
  }
}

// Reads one request and answers it; true when the whole answer went out.
bool answer(Shared& shared, GSocket* socket) {
  const auto head_text = read_head(shared, socket);
  if (!head_text) return false;
  const auto head = parse_request_head(*head_text);
  if (const auto* failure = std::get_if<HeadError>(&head)) {
    return send_text(shared, socket, refusal_reply(refusal_status(*failure)).head);
  }
  const auto route = route_media_request(std::get<RequestHead>(head), shared.site);
  if (const auto* refusal = std::get_if<MediaRefusal>(&route)) {
    return send_text(shared, socket, refusal_reply(refusal->status).head);
  }
  const auto& wanted = std::get<MediaWanted>(route);
  std::optional<AssetFile> file;
  try {
    file = shared.options.open(wanted.key);
  } catch (const std::exception& e) {
    write_program_log("media", "opening " + wanted.key + " failed: " + e.what());
  }
  if (!file) {
    note_not_found(shared, wanted.key);
    return send_text(shared, socket, refusal_reply(404).head);
  }
  const MediaReply reply = file_reply(wanted, file->size(), shared.site.page_origin);
  if (!send_text(shared, socket, reply.head)) return false;
  return reply.length == 0 || send_file_part(shared, socket, *file, reply.first, reply.length);
}

// Closes the connection. After a whole answer it closes gently: the write side first, then
// what the client still sends is read and dropped until it closes too (bounded), so that bytes
// it sent and nobody read do not turn the close into a reset that could cut the answer short.
void close_connection(Shared& shared, GSocketConnection* connection, bool answered) {
  GSocket* socket = g_socket_connection_get_socket(connection);
  if (answered && g_socket_shutdown(socket, FALSE, TRUE, nullptr)) {
    const auto deadline = Clock::now() + kLingerLimit;
    char sink[4096];
    for (std::size_t drained = 0; drained < kLingerBytes;) {
      if (!wait_for(shared, socket, G_IO_IN, deadline)) break;
      const gssize n =
          g_socket_receive_with_blocking(socket, sink, sizeof sink, FALSE, nullptr, nullptr);
      if (n <= 0) break;
      drained += static_cast<std::size_t>(n);
    }
  }
  g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
}

void serve_connection(const std::shared_ptr<Shared>& shared,
                      const GObjectPtr<GSocketConnection>& connection) {
  bool answered = false;
  try {
    answered = answer(*shared, g_socket_connection_get_socket(connection.get()));
  } catch (const std::exception& e) {
    write_program_log("media", std::string("a request failed: ") + e.what());
  }
  close_connection(*shared, connection.get(), answered);
  {
    std::lock_guard lock(shared->mutex);
    --shared->active;
  }
  shared->changed.notify_all();
}

void accept_loop(const std::shared_ptr<Shared>& shared) {
  for (;;) {
    {
      std::unique_lock lock(shared->mutex);
      // A free place comes as soon as a connection ends, and every connection's waits are
      // bounded. Meanwhile new connections wait in the kernel's queue, holding no descriptor
      // of this process.
      shared->changed.wait(lock, [&] {
        return shared->stopping || shared->active < shared->options.max_connections;
      });
      if (shared->stopping) return;
    }
    GError* error = nullptr;
    GObjectPtr<GSocketConnection> connection(
        g_socket_listener_accept(shared->listener.get(), nullptr, shared->cancel.get(), &error));
    if (!connection) {
      const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      g_error_free(error);
      if (cancelled) return;
      // Out of descriptors, say: try again shortly rather than spin.
      std::unique_lock lock(shared->mutex);
      shared->changed.wait_for(lock, std::chrono::milliseconds(100),
                               [&] { return shared->stopping; });
      continue;
    }
    {
      std::lock_guard lock(shared->mutex);
      ++shared->active;
    }
    try {
      // The thread owns the connection from here; when it cannot start, its copy of the
      // arguments drops the connection.
      std::thread(serve_connection, shared, std::move(connection)).detach();
    } catch (const std::system_error&) {
      // No thread to be had: this connection is dropped, the next may fare better.
      std::lock_guard lock(shared->mutex);
      --shared->active;
    }
  }
}

}  // namespace

base::Result<std::unique_ptr<MediaServer>> MediaServer::start(MediaServerOptions options) {
  if (!options.open) return base::err("the media server has nothing to serve");
  auto secret = random_secret();
  if (!secret) return std::move(secret).take_error();

  auto shared = std::make_shared<Shared>();
  g_socket_listener_set_backlog(shared->listener.get(), 64);
  const GObjectPtr<GInetAddress> loopback(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  const GObjectPtr<GSocketAddress> wanted(g_inet_socket_address_new(loopback.get(), 0));
  GSocketAddress* bound_address = nullptr;
  GError* error = nullptr;
  const bool listening =
      g_socket_listener_add_address(shared->listener.get(), wanted.get(), G_SOCKET_TYPE_STREAM,
                                    G_SOCKET_PROTOCOL_TCP, nullptr, &bound_address, &error);
  const GObjectPtr<GSocketAddress> bound(bound_address);
  const ErrorPtr failure(error);
  if (!listening) {
    return base::err(std::string("the media server cannot listen on 127.0.0.1: ") +
                     (failure ? failure->message : "unknown error"));
  }
  const auto port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));

  auto server = std::unique_ptr<MediaServer>(new MediaServer());
  server->origin_ = "http://127.0.0.1:" + std::to_string(port);
  server->base_url_ = server->origin_ + "/" + *secret + "/";
  shared->site.host = "127.0.0.1:" + std::to_string(port);
  shared->site.prefix = "/" + *secret + "/";
  shared->site.page_origin = options.page_origin;
  shared->options = std::move(options);
  try {
    shared->acceptor = std::thread(accept_loop, shared);
  } catch (const std::system_error& e) {
    return base::err(std::string("the media server cannot start its thread: ") + e.what());
  }
  server->shared_ = std::move(shared);
  return server;
}

bool MediaServer::serves(std::string_view uri) const {
  if (!uri.starts_with(origin_)) return false;
  const auto rest = uri.substr(origin_.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

MediaServer::~MediaServer() {
  if (!shared_) return;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->changed.notify_all();
  g_cancellable_cancel(shared_->cancel.get());
  if (shared_->acceptor.joinable()) shared_->acceptor.join();
  g_socket_listener_close(shared_->listener.get());
  // Connections still served hold the shared state; their waits were cancelled above, so they
  // end at once unless a disk read holds one.
  std::unique_lock lock(shared_->mutex);
  shared_->changed.wait_for(lock, kStopLimit, [&] { return shared_->active == 0; });
}

}  // namespace webshell
