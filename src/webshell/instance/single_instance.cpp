#include "webshell/instance/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <thread>
#include <utility>

#include "base/file_io.h"
#include "webshell/app_state.h"
#include "webshell/process_args.h"

namespace webshell {

namespace {

using Clock = std::chrono::steady_clock;

// How long a later copy keeps trying a running copy that holds the lock: it may be starting
// (the socket is not listening yet) or ending (it no longer reads).
constexpr auto kClaimDeadline = std::chrono::seconds(10);
constexpr auto kRetryPause = std::chrono::milliseconds(50);
// A connection that sends nothing for this long is dropped.
constexpr guint kSilentConnectionSeconds = 5;
// After the process ran out of descriptors (or kernel memory) for a new connection, the
// listener rests this long before it tries again: the pending connection keeps the socket
// readable, so watching on would wake the loop at once, again and again.
constexpr guint kAcceptPauseMs = 250;
// The running copy's receipt: the later copy may end.
constexpr char kReceipt = 'k';

std::string errno_text(const std::string& what, int error) {
  return what + ": " + std::strerror(error) + " (os error " + std::to_string(error) + ")";
}

using Fd = base::UniqueFd;

bool same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
         peer.uid == getuid();
}

// The identifier names a folder of its own under the runtime folder; nobody else may enter it.
base::Result<std::filesystem::path> private_folder(const std::filesystem::path& runtime_dir,
                                                   const std::string& identifier) {
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find('/') != std::string::npos) {
    return base::err("the application identifier cannot name a folder: \"" + identifier + "\"");
  }
  if (!runtime_dir.is_absolute()) return base::err("no runtime folder for the instance socket");
  auto folder = runtime_dir / identifier;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::err(errno_text("cannot create " + folder.string(), errno));
  }
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    return base::err(errno_text("cannot read " + folder.string(), errno));
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != getuid() || (info.st_mode & 077) != 0) {
    return base::err(folder.string() + " is not a private folder of this user");
  }
  return folder;
}

base::Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) {
    return base::err("the instance socket path is too long: " + text);
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

enum class Attempt { kTaken, kNoAnswer };

// One try to hand `message` to the copy listening at `address`; a copy that is not listening
// or does not send its receipt is no answer.
base::Result<Attempt> try_hand_over(const sockaddr_un& address, const std::string& message,
                                    Clock::time_point deadline) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return base::err(errno_text("cannot create a socket", errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return Attempt::kNoAnswer;
  }
  // The folder is private, but only the kernel's word settles who listens.
  if (!same_user(fd.get())) {
    return base::err(std::string("the instance socket ") + address.sun_path +
                     " is held by another user");
  }
  std::size_t sent = 0;
  while (sent < message.size()) {
    const ssize_t n = ::send(fd.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!wait_for(fd.get(), POLLOUT, deadline)) return Attempt::kNoAnswer;
    } else {
      return Attempt::kNoAnswer;
    }
  }
  ::shutdown(fd.get(), SHUT_WR);
  while (wait_for(fd.get(), POLLIN, deadline)) {
    char receipt = 0;
    const ssize_t n = ::recv(fd.get(), &receipt, 1, 0);
    if (n == 1) return receipt == kReceipt ? Attempt::kTaken : Attempt::kNoAnswer;
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
  }
  return Attempt::kNoAnswer;
}

}  // namespace

// ---- the running copy's side ----

struct InstanceListener::Impl {
  struct Connection {
    Impl* owner = nullptr;
    Fd fd;
    std::string bytes;
    guint watch = 0;
    guint timer = 0;
  };

  Fd lock;  // held for life: while it is, the socket is ours
  Fd listening;
  std::filesystem::path socket_path;
  std::function<void(HandOver)> on_hand_over;
  guint start_idle = 0;
  guint watch = 0;
  guint resume = 0;  // pending restart of `watch` after an accept that found no descriptor
  std::map<int, std::unique_ptr<Connection>> connections;

  ~Impl() {
    if (start_idle) g_source_remove(start_idle);
    if (watch) g_source_remove(watch);
    if (resume) g_source_remove(resume);
    while (!connections.empty()) drop(*connections.begin()->second);
    ::unlink(socket_path.c_str());
    listening.reset();
    lock.reset();  // last: another copy may take over only once the socket is gone
  }

  void start() {
    start_idle = g_idle_add_full(G_PRIORITY_LOW, &Impl::start_watching, this, nullptr);
  }

  static gboolean start_watching(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->start_idle = 0;
    self->watch = g_unix_fd_add(self->listening.get(), G_IO_IN, &Impl::on_incoming, self);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_incoming(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    for (;;) {
      Fd fd(::accept4(self->listening.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!fd) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // The connection stays queued until a descriptor is free again; its sender keeps
          // waiting for the receipt within its own deadline.
          self->watch = 0;
          self->resume = g_timeout_add(kAcceptPauseMs, &Impl::resume_watching, self);
          return G_SOURCE_REMOVE;
        }
        break;  // EAGAIN: nothing more queued
      }
      if (!same_user(fd.get())) continue;  // closed unread
      auto connection = std::make_unique<Connection>();
      connection->owner = self;
      connection->fd = std::move(fd);
      auto* raw = connection.get();
      raw->watch =
          g_unix_fd_add(raw->fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                        &Impl::on_readable, raw);
      raw->timer = g_timeout_add_seconds(kSilentConnectionSeconds, &Impl::on_silent, raw);
      self->connections[raw->fd.get()] = std::move(connection);
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean resume_watching(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->resume = 0;
    self->watch = g_unix_fd_add(self->listening.get(), G_IO_IN, &Impl::on_incoming, self);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_readable(gint, GIOCondition, gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    Impl* self = connection->owner;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(connection->fd.get(), buffer, sizeof buffer, 0);
      if (n > 0) {
        connection->bytes.append(buffer, static_cast<std::size_t>(n));
        if (connection->bytes.size() > kMaxHandOverBytes) break;  // too long: dropped
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return G_SOURCE_CONTINUE;
      if (n == 0) {  // the whole hand-over is here
        auto hand_over = decode_hand_over(connection->bytes);
        if (hand_over) ::send(connection->fd.get(), &kReceipt, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        connection->watch = 0;  // removed by the return below
        self->drop(*connection);
        if (hand_over && self->on_hand_over) self->on_hand_over(std::move(*hand_over));
        return G_SOURCE_REMOVE;
      }
      break;
    }
    connection->watch = 0;
    self->drop(*connection);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_silent(gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    connection->timer = 0;
    connection->owner->drop(*connection);
    return G_SOURCE_REMOVE;
  }

  // Closes one connection; `connection` is gone afterwards.
  void drop(Connection& connection) {
    if (connection.watch) g_source_remove(connection.watch);
    if (connection.timer) g_source_remove(connection.timer);
    connections.erase(connection.fd.get());
  }
};

InstanceListener::InstanceListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InstanceListener::~InstanceListener() = default;

namespace {

base::Result<InstanceClaim> become_running_copy(Fd lock, const std::filesystem::path& socket_path,
                                                const sockaddr_un& address,
                                                std::function<void(HandOver)> on_hand_over) {
  // Holding the lock, any socket file here is one a dead copy left behind.
  if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) {
    return base::err(errno_text("cannot remove the old " + socket_path.string(), errno));
  }
  Fd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listening) return base::err(errno_text("cannot create a socket", errno));
  if (::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return base::err(errno_text("cannot bind " + socket_path.string(), errno));
  }
  if (::listen(listening.get(), 16) != 0) {
    const int error = errno;
    ::unlink(socket_path.c_str());
    return base::err(errno_text("cannot listen on " + socket_path.string(), error));
  }
  auto impl = std::make_unique<InstanceListener::Impl>();
  impl->lock = std::move(lock);
  impl->listening = std::move(listening);
  impl->socket_path = socket_path;
  impl->on_hand_over = std::move(on_hand_over);
  impl->start();
  return InstanceClaim{std::make_unique<InstanceListener>(std::move(impl))};
}

}  // namespace

base::Result<InstanceClaim> claim_instance(const std::filesystem::path& runtime_dir,
                                           const std::string& identifier, const HandOver& launch,
                                           std::function<void(HandOver)> on_hand_over) {
  auto folder = private_folder(runtime_dir, identifier);
  if (!folder) return std::move(folder).take_error();
  const auto socket_path = *folder / "instance.sock";
  const auto lock_path = *folder / "instance.lock";
  auto address = socket_address(socket_path);
  if (!address) return std::move(address).take_error();
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return base::err(errno_text("cannot open " + lock_path.string(), errno));

  std::optional<std::string> message;
  const auto deadline = Clock::now() + kClaimDeadline;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      return become_running_copy(std::move(lock), socket_path, *address, std::move(on_hand_over));
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return base::err(errno_text("cannot lock " + lock_path.string(), errno));
    }
    if (!message) {
      message = encode_hand_over(launch);
      if (!message) return base::err("the command line is too long to hand to the running copy");
    }
    auto attempt = try_hand_over(*address, *message, deadline);
    if (!attempt) return std::move(attempt).take_error();
    if (*attempt == Attempt::kTaken) return InstanceClaim{HandedOver{}};
    if (Clock::now() >= deadline) {
      return base::err("a running copy holds " + lock_path.string() + " but does not answer");
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

std::filesystem::path default_runtime_dir() {
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir == '/') return dir;
  return g_get_user_runtime_dir();
}

// ---- the plugin ----

namespace {

class SingleInstancePlugin final : public Plugin {
 public:
  SingleInstancePlugin(SecondInstanceCallback callback, SingleInstanceOptions options)
      : callback_(std::move(callback)), options_(std::move(options)) {}

  std::string_view name() const override { return "single-instance"; }

  base::Result<void> on_build(AppHandle app) override {
    std::error_code error;
    HandOver launch{own_arguments(), std::filesystem::current_path(error).string(),
                    app.state()->launch_activation.token,
                    app.state()->launch_activation.startup_id};
    const auto dir = options_.runtime_dir.empty() ? default_runtime_dir() : options_.runtime_dir;
    // The listener lives in a plugin the state owns: a weak reference keeps that no cycle.
    std::weak_ptr<AppState> weak = app.state();
    auto claim = claim_instance(
        dir, app.config().identifier, launch, [weak, callback = callback_](HandOver hand_over) {
          auto state = weak.lock();
          if (!state) return;
          AppHandle running(state);
          // The windows brought forward while this launch is handled use the desktop's proof
          // that the user asked for them; it goes with the launch.
          WindowActivation activation{hand_over.activation_token, hand_over.startup_id};
          if (!activation.empty()) state->pending_activation = std::move(activation);
          for (auto& plugin : state->plugins) {
            plugin->on_second_launch(running, hand_over.arguments, hand_over.working_folder);
          }
          if (callback) {
            callback(running, hand_over.arguments, hand_over.working_folder);
          }
          state->pending_activation.reset();
        });
    if (!claim) return base::with_prefix("single instance", claim.error());
    if (std::holds_alternative<HandedOver>(*claim)) {
      if (options_.on_handed_over) {
        options_.on_handed_over();
        return {};
      }
      std::fflush(nullptr);
      std::_Exit(0);  // before any window; other threads may run, so no static destructors
    }
    listener_ = std::move(std::get<std::unique_ptr<InstanceListener>>(*claim));
    return {};
  }

  bool handle(Request&, std::string_view) override { return false; }

 private:
  SecondInstanceCallback callback_;
  SingleInstanceOptions options_;
  std::unique_ptr<InstanceListener> listener_;
};

}  // namespace

std::unique_ptr<Plugin> make_single_instance_plugin(SecondInstanceCallback callback,
                                                    SingleInstanceOptions options) {
  return std::make_unique<SingleInstancePlugin>(std::move(callback), std::move(options));
}

}  // namespace webshell
