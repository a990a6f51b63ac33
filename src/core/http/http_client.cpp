#include "core/http/http_client.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <utility>

#include <asio/bind_executor.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "core/io_error.h"

namespace core {
namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using SlistHandle = std::unique_ptr<curl_slist, SlistDeleter>;

// Transfers run on the runtime's workers, which nobody stops when the process exits (a
// download in progress simply stops there). OpenSSL's own exit handler would free its locks
// under such a transfer and crash the exit, so OpenSSL is told to leave its state to the
// process end. This runs before main, ahead of the first use of OpenSSL by anyone.
[[maybe_unused]] const int openssl_without_exit_handler =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Failures that mean the request could not even be built from its URL.
bool is_builder_error(CURLcode code) {
  return code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL ||
         code == CURLE_BAD_FUNCTION_ARGUMENT;
}

}  // namespace

// One event on its way from libcurl to the reader of a transfer.
struct TransferEvent {
  enum class Kind {
    status,  // the final response's status is known; comes first, at most once
    chunk,   // the next bytes of the body
    done,    // the transfer ended; `error` is empty on success
  };
  Kind kind = Kind::done;
  long status = 0;
  std::optional<std::uint64_t> content_length;  // with `status`: the announced body length
  std::string bytes;
  std::string error;
};

using EventChannel = asio::experimental::concurrent_channel<void(asio::error_code, TransferEvent)>;

// One request in flight. Everything but the channel is touched only on the
// client's strand once the transfer has been started.
struct Transfer {
  Transfer(const asio::any_io_executor& executor, std::string request_url)
      : url(std::move(request_url)), channel(executor, 1) {}

  std::string url;
  EasyHandle easy;
  SlistHandle headers;
  char error_buffer[CURL_ERROR_SIZE] = {};
  // Holds one event for the reader; `pending` the ones behind it. Together never
  // more than three, since a chunk arriving while `pending` is not empty pauses
  // the transfer instead.
  EventChannel channel;
  std::deque<TransferEvent> pending;
  bool status_sent = false;
  bool paused = false;
  bool finished = false;

  std::string detail(CURLcode code) const {
    return error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
  }

  void flush() {
    while (!pending.empty() && channel.try_send(asio::error_code{}, std::move(pending.front())))
      pending.pop_front();
  }

  void push_status(long code) {
    TransferEvent event;
    event.kind = TransferEvent::Kind::status;
    event.status = code;
    curl_off_t length = -1;  // -1: the response announced no length
    if (curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0) {
      event.content_length = static_cast<std::uint64_t>(length);
    }
    pending.push_back(std::move(event));
    status_sent = true;
  }
};

struct HttpClient::Engine {
  struct SocketWatch {
    explicit SocketWatch(const asio::any_io_executor& executor) : descriptor(executor) {}
    asio::posix::stream_descriptor descriptor;  // watches curl's socket; never closes it
    int wanted = 0;                             // CURL_POLL_* that curl asked for
    bool reading = false;                       // a read wait is armed
    bool writing = false;                       // a write wait is armed
    std::uint64_t id = 0;                       // tells a reused descriptor number apart
  };

  Engine(asio::any_io_executor executor, std::string bundle, std::chrono::milliseconds connect)
      : strand(asio::make_strand(executor)),
        timer(strand),
        ca_bundle(std::move(bundle)),
        connect_timeout(connect) {}

  ~Engine() {
    closing = true;
    for (auto& [easy, transfer] : running) curl_multi_remove_handle(multi.get(), easy);
    running.clear();
    multi.reset();  // closes the cached connections through the callbacks below
    for (auto& [socket, watch] : sockets) watch->descriptor.release();
  }

  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
  std::string ca_bundle;  // system roots and extra PEM; curl reads it in place
  std::chrono::milliseconds connect_timeout;
  std::weak_ptr<HttpClient> owner;
  MultiHandle multi;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> running;
  std::unordered_map<curl_socket_t, std::unique_ptr<SocketWatch>> sockets;
  std::uint64_t next_socket_id = 0;
  bool closing = false;

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (!transfer->pending.empty()) {
      // The reader has not taken what came before: hold this transfer until it has.
      transfer->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (!transfer->status_sent) {
      long code = 0;
      curl_easy_getinfo(transfer->easy.get(), CURLINFO_RESPONSE_CODE, &code);
      transfer->push_status(code);
    }
    if (length > 0) {
      TransferEvent event;
      event.kind = TransferEvent::Kind::chunk;
      event.bytes.assign(data, length);
      transfer->pending.push_back(std::move(event));
    }
    transfer->flush();
    return length;
  }

  static int on_socket(CURL*, curl_socket_t socket, int what, void* user, void*) {
    auto* engine = static_cast<Engine*>(user);
    if (what == CURL_POLL_REMOVE) {
      engine->forget_socket(socket);
      return 0;
    }
    auto& watch = engine->sockets[socket];
    if (!watch) {
      watch = std::make_unique<SocketWatch>(engine->strand);
      asio::error_code ignored;
      watch->descriptor.assign(socket, ignored);
      watch->id = ++engine->next_socket_id;
    }
    watch->wanted = what;
    engine->arm(socket, *watch);
    return 0;
  }

  static int on_close_socket(void* user, curl_socket_t socket) {
    static_cast<Engine*>(user)->forget_socket(socket);
    return ::close(socket);
  }

  static int on_timer(CURLM*, long timeout_ms, void* user) {
    auto* engine = static_cast<Engine*>(user);
    if (engine->closing) return 0;
    if (timeout_ms < 0) {
      engine->timer.cancel();
      return 0;
    }
    engine->timer.expires_after(std::chrono::milliseconds(timeout_ms));
    engine->timer.async_wait(
        asio::bind_executor(engine->strand, [owner = engine->owner](asio::error_code error) {
          if (error) return;
          if (auto client = owner.lock()) client->engine_->act(CURL_SOCKET_TIMEOUT, 0);
        }));
    return 0;
  }

  void forget_socket(curl_socket_t socket) {
    auto found = sockets.find(socket);
    if (found == sockets.end()) return;
    found->second->descriptor.release();  // cancels the waits; curl owns the descriptor
    sockets.erase(found);
  }

  void arm(curl_socket_t socket, SocketWatch& watch) {
    if ((watch.wanted & CURL_POLL_IN) && !watch.reading) {
      watch.reading = true;
      wait(socket, watch, asio::posix::stream_descriptor::wait_read, CURL_CSELECT_IN);
    }
    if ((watch.wanted & CURL_POLL_OUT) && !watch.writing) {
      watch.writing = true;
      wait(socket, watch, asio::posix::stream_descriptor::wait_write, CURL_CSELECT_OUT);
    }
  }

  void wait(curl_socket_t socket, SocketWatch& watch,
            asio::posix::stream_descriptor::wait_type type, int direction) {
    watch.descriptor.async_wait(type,
                                asio::bind_executor(strand, [owner = owner, socket, id = watch.id,
                                                             direction](asio::error_code error) {
                                  if (auto client = owner.lock())
                                    client->engine_->on_ready(socket, id, direction, error);
                                }));
  }

  void on_ready(curl_socket_t socket, std::uint64_t id, int direction, asio::error_code error) {
    auto found = sockets.find(socket);
    if (found == sockets.end() || found->second->id != id) return;
    SocketWatch& watch = *found->second;
    const int interest = direction == CURL_CSELECT_IN ? CURL_POLL_IN : CURL_POLL_OUT;
    (direction == CURL_CSELECT_IN ? watch.reading : watch.writing) = false;
    if (error == asio::error::operation_aborted) return;
    if (!error && !(watch.wanted & interest)) return;  // curl lost interest meanwhile
    act(socket, error ? CURL_CSELECT_ERR : direction);
    found = sockets.find(socket);
    if (found != sockets.end() && found->second->id == id) arm(socket, *found->second);
  }

  void act(curl_socket_t socket, int events) {
    int still_running = 0;
    curl_multi_socket_action(multi.get(), socket, events, &still_running);
    collect_finished();
  }

  void collect_finished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      const CURLcode code = message->data.result;
      auto found = running.find(easy);
      if (found == running.end()) continue;
      std::shared_ptr<Transfer> transfer = std::move(found->second);
      running.erase(found);
      curl_multi_remove_handle(multi.get(), easy);
      finish(*transfer, code);
    }
  }

  void finish(Transfer& transfer, CURLcode code) {
    transfer.finished = true;
    transfer.paused = false;
    if (!transfer.status_sent) {
      long status = 0;
      curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
      // A response whose headers came but whose body broke off still has its status.
      if (status > 0) transfer.push_status(status);
    }
    TransferEvent done;
    if (code != CURLE_OK) {
      std::string kind;
      if (transfer.status_sent)
        kind = "error reading response body";
      else if (is_builder_error(code))
        kind = "builder error";
      else
        kind = "error sending request";
      done.error = kind + " for url (" + transfer.url + "): " + transfer.detail(code);
    }
    transfer.pending.push_back(std::move(done));
    transfer.flush();
  }

  void start(const std::shared_ptr<Transfer>& transfer) {
    CURL* easy = transfer->easy.get();
    running.emplace(easy, transfer);
    const CURLMcode added = curl_multi_add_handle(multi.get(), easy);
    if (added != CURLM_OK) {
      running.erase(easy);
      transfer->finished = true;
      TransferEvent done;
      done.error =
          "error sending request for url (" + transfer->url + "): " + curl_multi_strerror(added);
      transfer->pending.push_back(std::move(done));
      transfer->flush();
    }
  }

  // The reader took an event: pass on what waits, and let a held transfer go on.
  void on_consumed(Transfer& transfer) {
    transfer.flush();
    if (transfer.pending.empty() && transfer.paused && !transfer.finished) {
      transfer.paused = false;
      curl_easy_pause(transfer.easy.get(), CURLPAUSE_CONT);
      collect_finished();
    }
  }

  void abandon(Transfer& transfer) {
    if (!transfer.finished) {
      transfer.finished = true;
      running.erase(transfer.easy.get());
      curl_multi_remove_handle(multi.get(), transfer.easy.get());
    }
    transfer.pending.clear();
  }

  base::Result<void> prepare(Transfer& transfer, const std::vector<Header>& headers) {
    transfer.easy.reset(curl_easy_init());
    CURL* easy = transfer.easy.get();
    if (easy == nullptr) return base::err("builder error for url (" + transfer.url + ")");
    curl_blob roots{ca_bundle.data(), ca_bundle.size(), CURL_BLOB_NOCOPY};
    for (const Header& header : headers) {
      curl_slist* grown =
          curl_slist_append(transfer.headers.get(), (header.name + ": " + header.value).c_str());
      if (grown == nullptr) return base::err("builder error for url (" + transfer.url + ")");
      transfer.headers.release();
      transfer.headers.reset(grown);
    }
    CURLcode code = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
      if (code == CURLE_OK) code = curl_easy_setopt(easy, option, value);
    };
    set(CURLOPT_ERRORBUFFER, transfer.error_buffer);
    set(CURLOPT_URL, transfer.url.c_str());
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
    set(CURLOPT_CAINFO_BLOB, &roots);
    set(CURLOPT_HTTPHEADER, transfer.headers.get());
    set(CURLOPT_WRITEFUNCTION, &Engine::on_body);
    set(CURLOPT_WRITEDATA, &transfer);
    set(CURLOPT_CLOSESOCKETFUNCTION, &Engine::on_close_socket);
    set(CURLOPT_CLOSESOCKETDATA, this);
    if (code != CURLE_OK) {
      return base::err((is_builder_error(code) ? "builder error" : "error sending request") +
                       std::string(" for url (") + transfer.url + "): " + transfer.detail(code));
    }
    return {};
  }
};

HttpClient::HttpClient(asio::any_io_executor executor, std::string ca_bundle,
                       std::chrono::milliseconds connect_timeout)
    : engine_(
          std::make_unique<Engine>(std::move(executor), std::move(ca_bundle), connect_timeout)) {}

HttpClient::~HttpClient() = default;

asio::awaitable<base::Result<Response>> HttpClient::get(std::string url,
                                                        std::vector<Header> headers) {
  auto transfer = std::make_shared<Transfer>(engine_->strand, std::move(url));
  if (auto prepared = engine_->prepare(*transfer, headers); !prepared)
    co_return std::move(prepared).take_error();

  Response response(shared_from_this(), transfer);
  asio::post(engine_->strand,
             [client = shared_from_this(), transfer] { client->engine_->start(transfer); });

  auto [error, event] =
      co_await transfer->channel.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  if (error)
    co_return base::err("error sending request for url (" + transfer->url +
                        "): " + error.message());
  asio::post(engine_->strand,
             [client = shared_from_this(), transfer] { client->engine_->on_consumed(*transfer); });
  if (event.kind == TransferEvent::Kind::status) {
    response.status_ = event.status;
    response.content_length_ = event.content_length;
    co_return std::move(response);
  }
  if (!event.error.empty()) co_return base::err(std::move(event.error));
  co_return base::err("error sending request for url (" + transfer->url + "): no response");
}

asio::awaitable<base::Result<Response>> HttpClient::get(std::string url) {
  return get(std::move(url), std::vector<Header>{});
}

Response::Response(std::shared_ptr<HttpClient> client, std::shared_ptr<Transfer> transfer)
    : client_(std::move(client)), transfer_(std::move(transfer)) {}

Response::Response(Response&& other) noexcept
    : client_(std::move(other.client_)),
      transfer_(std::move(other.transfer_)),
      status_(other.status_),
      content_length_(other.content_length_),
      ended_(other.ended_) {}

Response& Response::operator=(Response&& other) noexcept {
  if (this != &other) {
    Response dropped(std::move(*this));
    client_ = std::move(other.client_);
    transfer_ = std::move(other.transfer_);
    status_ = other.status_;
    content_length_ = other.content_length_;
    ended_ = other.ended_;
  }
  return *this;
}

Response::~Response() {
  if (!client_ || !transfer_) return;
  auto& strand = client_->engine_->strand;
  asio::post(strand, [client = std::move(client_), transfer = std::move(transfer_)] {
    client->engine_->abandon(*transfer);
  });
}

asio::awaitable<base::Result<std::optional<std::string>>> Response::next_chunk() {
  if (ended_ || !transfer_) co_return std::optional<std::string>{};
  auto [error, event] =
      co_await transfer_->channel.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  if (error) {
    ended_ = true;
    co_return base::err("error reading response body for url (" + transfer_->url +
                        "): " + error.message());
  }
  asio::post(client_->engine_->strand,
             [client = client_, transfer = transfer_] { client->engine_->on_consumed(*transfer); });
  switch (event.kind) {
    case TransferEvent::Kind::chunk:
      co_return std::optional<std::string>(std::move(event.bytes));
    case TransferEvent::Kind::status:  // cannot come twice; read on as if it were not there
      co_return co_await next_chunk();
    case TransferEvent::Kind::done:
      break;
  }
  ended_ = true;
  if (!event.error.empty()) co_return base::err(std::move(event.error));
  co_return std::optional<std::string>{};
}

base::Result<std::shared_ptr<HttpClient>> make_download_client(asio::any_io_executor executor,
                                                               ClientSettings settings) {
  init_curl_once();
  std::ifstream system_roots(settings.system_ca_file, std::ios::binary);
  if (!system_roots) {
    return base::with_prefix("ag istemcisi kurulamadi",
                             settings.system_ca_file.string() + ": " + io_error_text(errno));
  }
  std::ostringstream bundle;
  bundle << system_roots.rdbuf() << '\n' << settings.extra_ca_pem;

  std::shared_ptr<HttpClient> client(
      new HttpClient(std::move(executor), bundle.str(), settings.connect_timeout));
  HttpClient::Engine& engine = *client->engine_;
  engine.owner = client;
  engine.multi.reset(curl_multi_init());
  if (!engine.multi) return base::with_prefix("ag istemcisi kurulamadi", "curl_multi_init failed");
  CURLM* multi = engine.multi.get();
  curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &HttpClient::Engine::on_socket);
  curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, &engine);
  curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &HttpClient::Engine::on_timer);
  curl_multi_setopt(multi, CURLMOPT_TIMERDATA, &engine);
  return client;
}

base::Result<std::shared_ptr<HttpClient>> make_download_client(asio::any_io_executor executor) {
  return make_download_client(std::move(executor), ClientSettings{});
}

asio::awaitable<base::Result<std::string>> read_body(Response& response) {
  std::string body;
  for (;;) {
    auto chunk = co_await response.next_chunk();
    if (!chunk) co_return std::move(chunk).take_error();
    if (!chunk.value()) co_return body;
    body += *chunk.value();
  }
}

}  // namespace core
