#include "core/http/http_client.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/ascii.h"
#include "base/c_handle.h"
#include "base/runtime.h"
#include "core/http/trust_store.h"
#include "core/http/url_policy.h"

namespace core {
namespace {

using Clock = std::chrono::steady_clock;

using EasyHandle = base::CHandle<CURL, curl_easy_cleanup>;
using SlistHandle = base::CHandle<curl_slist, curl_slist_free_all>;

// Transfers run on a thread that nobody stops when the process exits (a download in progress
// simply stops there). OpenSSL's own exit handler would free its locks under such a
// transfer and crash the exit, so OpenSSL is told to leave its state to the process end. This
// runs before main, ahead of the first use of OpenSSL by anyone.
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

std::string trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string duration_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

}  // namespace

std::optional<std::string> ResponseHead::header(std::string_view name) const {
  for (const Header& h : headers) {
    if (base::ascii_iequal(h.name, name)) return trim(h.value);
  }
  return std::nullopt;
}

// One request from its start to its end.
struct Transfer {
  Transfer(Request r, std::shared_ptr<BodySink> s) : request(std::move(r)), sink(std::move(s)) {}

  Request request;
  std::shared_ptr<BodySink> sink;
  std::shared_ptr<base::detail::WakeSlot<TransferOutcome>> done;  // resumes the awaiting task

  // The awaiting task, when cancelled, sets `detached` under this lock; every sink call is
  // made under it too, so none runs or starts once the task has gone on.
  std::mutex sink_mutex;
  bool detached = false;

  // Everything below belongs to the driving thread once the transfer is submitted.
  EasyHandle easy;
  SlistHandle request_headers;
  char error_buffer[CURL_ERROR_SIZE] = {};
  HttpClient::Engine* engine = nullptr;

  std::vector<Header> response_headers;  // of the response being received
  std::optional<std::string> location;   // its Location header
  bool headers_done = false;             // its header block ended
  std::optional<ResponseHead> head;      // handed to the sink
  std::uint64_t body_bytes = 0;
  bool stopped = false;   // the sink ended it
  std::string own_error;  // a failure this client decided (stall, cap, refused redirect)
  bool over_cap = false;

  bool connected = false;                    // the connection stands and the request is on its way
  Clock::time_point started = Clock::now();  // handed to libcurl
  bool answered = false;                     // a line of an answer has arrived
  Clock::time_point last_activity = Clock::now();
  // Header and body bytes taken so far, and where the current stretch of the speed floor
  // began: its time and that count then.
  std::uint64_t received = 0;
  Clock::time_point floor_from = Clock::now();
  std::uint64_t floor_from_received = 0;
  std::optional<Clock::time_point> hold_until;
  bool paused = false;     // libcurl holds a piece of body for us
  bool curl_done = false;  // libcurl has ended it (completion may wait for a hold)
  CURLcode curl_result = CURLE_OK;

  std::string detail(CURLcode code) const {
    return error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
  }
  std::string sending_error(std::string_view cause) const {
    return "error sending request for url (" + request.url + "): " + std::string(cause);
  }
  std::string body_error(std::string_view cause) const {
    return "error reading response body for url (" + request.url + "): " + std::string(cause);
  }

  // Calls the sink unless the awaiting task has gone; a gone task stops the transfer.
  template <class F>
  SinkStep call_sink(F&& call) {
    std::lock_guard lock(sink_mutex);
    if (detached) return SinkStep::stop_here();
    return call(*sink);
  }
};

struct HttpClient::Engine : std::enable_shared_from_this<Engine> {
  struct Command {
    enum class Kind { add, abandon } kind;
    std::shared_ptr<Transfer> transfer;
  };

  ~Engine() {
    for (auto& [easy, transfer] : running) {
      if (!transfer->curl_done) curl_multi_remove_handle(multi, easy);
    }
    running.clear();
    if (multi != nullptr) curl_multi_cleanup(multi);  // closes the cached connections
  }

  ClientSettings settings;
  TrustStore roots;
  CURLM* multi = nullptr;

  std::mutex mutex;  // guards `commands` and `driving`
  std::vector<Command> commands;
  bool driving = false;  // a drive loop runs or is about to

  // The drive loop's own.
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> running;

  // -- submitted from any thread --------------------------------------------------------

  void submit(Command command) {
    bool start = false;
    {
      std::lock_guard lock(mutex);
      commands.push_back(std::move(command));
      if (!driving) driving = start = true;
    }
    if (!start) {
      curl_multi_wakeup(multi);
      return;
    }
    // A thread of its own, not one of the runtime's pools: a loop may run for as long as its
    // slowest transfer, and a few crawling servers must not take the threads that file work,
    // the vault or a screenshot wait for.
    try {
      std::thread([self = shared_from_this()] {
        pthread_setname_np(pthread_self(), "qm-http");
        self->drive();
      }).detach();
    } catch (const std::system_error& error) {
      refuse_waiting(error.what());
    }
  }

  // No thread could be started to drive the transfers: the ones waiting end with an error.
  void refuse_waiting(const std::string& cause) {
    std::vector<Command> taken;
    {
      std::lock_guard lock(mutex);
      taken.swap(commands);
      driving = false;
    }
    for (Command& command : taken) {
      if (command.kind != Command::Kind::add) continue;
      Transfer& transfer = *command.transfer;
      transfer.curl_done = true;
      transfer.own_error = transfer.sending_error("no thread to drive it: " + cause);
      finish(transfer);
    }
  }

  // -- the drive loop ---------------------------------------------------------------------

  void drive() {
    for (;;) {
      std::vector<Command> taken;
      {
        std::lock_guard lock(mutex);
        taken.swap(commands);
        if (taken.empty() && running.empty()) {
          driving = false;
          return;
        }
      }
      for (Command& command : taken) {
        if (command.kind == Command::Kind::add)
          start(std::move(command.transfer));
        else
          abandon(*command.transfer);
      }
      if (running.empty()) continue;

      int still_running = 0;
      curl_multi_perform(multi, &still_running);
      collect_finished();
      const Clock::time_point now = Clock::now();
      end_holds(now);
      end_overdue(now);
      if (running.empty()) continue;
      curl_multi_poll(multi, nullptr, 0, poll_timeout(Clock::now()), nullptr);
    }
  }

  void start(std::shared_ptr<Transfer> transfer) {
    CURL* easy = transfer->easy.get();
    transfer->started = transfer->last_activity = Clock::now();
    const CURLMcode added = curl_multi_add_handle(multi, easy);
    if (added != CURLM_OK) {
      transfer->curl_done = true;
      transfer->own_error = transfer->sending_error(curl_multi_strerror(added));
      finish(*transfer);
      return;
    }
    running.emplace(easy, std::move(transfer));
  }

  void abandon(Transfer& transfer) {
    auto found = running.find(transfer.easy.get());
    if (found == running.end()) return;  // already ended
    std::shared_ptr<Transfer> kept = std::move(found->second);
    running.erase(found);
    if (!kept->curl_done) curl_multi_remove_handle(multi, kept->easy.get());
    kept->easy.reset();
  }

  void collect_finished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      auto found = running.find(message->easy_handle);
      if (found == running.end()) continue;
      Transfer& transfer = *found->second;
      transfer.curl_done = true;
      transfer.curl_result = message->data.result;
      curl_multi_remove_handle(multi, message->easy_handle);
      // A hold still running (the speed limit after the last bytes) delays the end.
      if (!transfer.hold_until) complete(found);
    }
  }

  void end_holds(Clock::time_point now) {
    for (auto it = running.begin(); it != running.end();) {
      auto next = std::next(it);
      Transfer& transfer = *it->second;
      if (transfer.hold_until && *transfer.hold_until <= now) {
        transfer.hold_until.reset();
        transfer.last_activity = now;
        restart_floor(transfer, now);
        transfer.call_sink([](BodySink& sink) {
          sink.on_hold_end();
          return SinkStep::proceed();
        });
        if (transfer.curl_done) {
          complete(it);
        } else if (transfer.paused) {
          transfer.paused = false;
          // Hands the held piece to the write callback at once, which may stop or hold again.
          curl_easy_pause(transfer.easy.get(), CURLPAUSE_CONT);
        }
      }
      it = next;
    }
  }

  static void restart_floor(Transfer& transfer, Clock::time_point now) {
    transfer.floor_from = now;
    transfer.floor_from_received = transfer.received;
  }

  bool floor_set() const {
    return settings.floor_bytes_per_second > 0 && settings.floor_window.count() > 0;
  }

  // The bytes one stretch of the floor window must bring.
  std::uint64_t floor_bytes() const {
    return settings.floor_bytes_per_second *
           static_cast<std::uint64_t>(settings.floor_window.count()) / 1000;
  }

  // Why the transfer must end now, or none. A stretch of the speed floor that brought enough
  // is closed here and the next one begins.
  std::optional<std::string> overdue(Transfer& transfer, Clock::time_point now) const {
    const Request& request = transfer.request;
    if (request.deadline && now - transfer.started >= *request.deadline) {
      return "not complete within " + duration_text(*request.deadline);
    }
    if (request.answer_within && !transfer.answered &&
        now - transfer.started >= *request.answer_within) {
      return "no answer within " + duration_text(*request.answer_within);
    }
    // Before the connection stands the connect limit rules; while the sink holds the
    // transfer, nothing arriving is no fault of the server's.
    if (!transfer.connected || transfer.hold_until) return std::nullopt;
    if (now - transfer.last_activity >= settings.stall_timeout) {
      return "no data for " + duration_text(settings.stall_timeout);
    }
    if (floor_set() && now - transfer.floor_from >= settings.floor_window) {
      if (transfer.received - transfer.floor_from_received < floor_bytes()) {
        return "less than " + std::to_string(settings.floor_bytes_per_second) + " bytes/s over " +
               duration_text(settings.floor_window);
      }
      restart_floor(transfer, now);
    }
    return std::nullopt;
  }

  void end_overdue(Clock::time_point now) {
    for (auto it = running.begin(); it != running.end();) {
      auto next = std::next(it);
      Transfer& transfer = *it->second;
      if (!transfer.curl_done) {
        if (const auto cause = overdue(transfer, now)) {
          transfer.own_error =
              transfer.head ? transfer.body_error(*cause) : transfer.sending_error(*cause);
          curl_multi_remove_handle(multi, transfer.easy.get());
          transfer.curl_done = true;
          complete(it);
        }
      }
      it = next;
    }
  }

  int poll_timeout(Clock::time_point now) const {
    Clock::time_point wake = now + std::chrono::seconds(1);
    long curl_ms = -1;
    if (curl_multi_timeout(multi, &curl_ms) == CURLM_OK && curl_ms >= 0) {
      wake = std::min(wake, now + std::chrono::milliseconds(curl_ms));
    }
    for (const auto& [easy, transfer] : running) {
      if (transfer->hold_until) {
        wake = std::min(wake, *transfer->hold_until);
        continue;
      }
      if (transfer->curl_done) continue;
      const Request& request = transfer->request;
      if (request.deadline) wake = std::min(wake, transfer->started + *request.deadline);
      if (request.answer_within && !transfer->answered) {
        wake = std::min(wake, transfer->started + *request.answer_within);
      }
      if (transfer->connected) {
        wake = std::min(wake, transfer->last_activity + settings.stall_timeout);
        if (floor_set()) wake = std::min(wake, transfer->floor_from + settings.floor_window);
      }
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
    return static_cast<int>(std::max<std::int64_t>(0, ms));
  }

  // Ends the transfer that `it` points at and resumes its task.
  void complete(std::unordered_map<CURL*, std::shared_ptr<Transfer>>::iterator it) {
    std::shared_ptr<Transfer> transfer = std::move(it->second);
    running.erase(it);
    finish(*transfer);
  }

  void finish(Transfer& transfer) {
    const CURLcode code = transfer.curl_result;
    // A response without a body, or whose body never started, still has its head.
    if (!transfer.head && transfer.own_error.empty() && transfer.headers_done &&
        !transfer.stopped && transfer.easy) {
      long status = 0;
      curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
      if (status > 0) deliver_head(transfer);
    }
    TransferOutcome outcome;
    outcome.head = transfer.head;
    outcome.stopped = transfer.stopped;
    outcome.over_cap = transfer.over_cap;
    if (!transfer.own_error.empty()) {
      outcome.error = transfer.own_error;
    } else if (code != CURLE_OK && !transfer.stopped) {
      if (transfer.head)
        outcome.error = transfer.body_error(transfer.detail(code));
      else if (is_builder_error(code))
        outcome.error =
            "builder error for url (" + transfer.request.url + "): " + transfer.detail(code);
      else
        outcome.error = transfer.sending_error(transfer.detail(code));
    }
    transfer.easy.reset();
    transfer.request_headers.reset();
    transfer.done->complete(nullptr, std::move(outcome));
  }

  // Hands the final response's head to the sink; false when the transfer must end here.
  bool deliver_head(Transfer& transfer) {
    ResponseHead head;
    curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &head.status);
    curl_off_t length = -1;  // -1: the response announced no length
    if (curl_easy_getinfo(transfer.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
            CURLE_OK &&
        length >= 0) {
      head.content_length = static_cast<std::uint64_t>(length);
    }
    head.headers = transfer.response_headers;
    transfer.head = head;
    const auto& cap = transfer.request.body_cap;
    if (cap && head.content_length && *head.content_length > *cap) {
      transfer.over_cap = true;
      transfer.own_error =
          transfer.body_error("the answer announces " + std::to_string(*head.content_length) +
                              " bytes, more than the limit of " + std::to_string(*cap));
      return false;
    }
    const SinkStep step = transfer.call_sink([&](BodySink& sink) { return sink.on_head(head); });
    return apply(transfer, step);
  }

  bool apply(Transfer& transfer, const SinkStep& step) {
    if (step.hold > std::chrono::nanoseconds::zero()) {
      transfer.hold_until = Clock::now() + std::chrono::duration_cast<Clock::duration>(step.hold);
    }
    if (step.stop) transfer.stopped = true;
    return !step.stop;
  }

  // -- libcurl's callbacks, on the drive loop's thread --------------------------------------

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    transfer.last_activity = Clock::now();
    if (transfer.hold_until) {
      transfer.paused = true;
      return CURL_WRITEFUNC_PAUSE;  // libcurl keeps this piece and reads no further
    }
    transfer.received += length;  // counted once: a paused piece comes again
    if (!transfer.head && !transfer.engine->deliver_head(transfer)) return 0;
    if (length == 0) return 0;
    const auto& cap = transfer.request.body_cap;
    if (cap && transfer.body_bytes + length > *cap) {
      transfer.over_cap = true;
      transfer.own_error = transfer.body_error("the answer is longer than the limit of " +
                                               std::to_string(*cap) + " bytes");
      return 0;
    }
    transfer.body_bytes += length;
    const std::string_view bytes(data, length);
    const SinkStep step = transfer.call_sink([&](BodySink& sink) { return sink.on_body(bytes); });
    return transfer.engine->apply(transfer, step) ? length : 0;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    const std::string_view line(data, length);
    transfer.last_activity = Clock::now();
    transfer.answered = true;
    transfer.received += length;
    if (line.substr(0, 5) == "HTTP/") {  // a new response (after a redirect or a 1xx)
      transfer.response_headers.clear();
      transfer.location.reset();
      transfer.headers_done = false;
      return length;
    }
    if (line == "\r\n" || line == "\n") {
      transfer.headers_done = true;
      long status = 0;
      curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
      if (status >= 300 && status <= 399 && transfer.location) {
        char* current = nullptr;
        curl_easy_getinfo(transfer.easy.get(), CURLINFO_EFFECTIVE_URL, &current);
        const std::string from = current != nullptr ? current : transfer.request.url;
        const std::string to = resolve_location(from, *transfer.location);
        if (to.empty() || !redirect_allowed(from, to)) {
          transfer.own_error = transfer.sending_error(
              "redirect to " + (to.empty() ? *transfer.location : to) +
              " refused: only https is followed (plain http only between loopback addresses)");
          return 0;
        }
      }
      return length;
    }
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && !transfer.headers_done) {
      Header header{std::string(line.substr(0, colon)), trim(line.substr(colon + 1))};
      if (base::ascii_iequal(header.name, "Location")) transfer.location = header.value;
      transfer.response_headers.push_back(std::move(header));
    }
    return length;
  }

  static int on_ready_to_send(void* user, char*, char*, int, int) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.connected = true;
    transfer.last_activity = Clock::now();
    restart_floor(transfer, transfer.last_activity);
    return CURL_PREREQFUNC_OK;
  }

  static CURLcode on_ssl_context(CURL*, void* ssl_context, void* user) {
    auto* engine = static_cast<Engine*>(user);
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_context), engine->roots.get());
    return CURLE_OK;
  }

  // -- building a request, on the asking task ---------------------------------------------

  // Empty on success, else the failure text.
  std::string prepare(Transfer& transfer) {
    const std::string& url = transfer.request.url;
    const UrlVerdict verdict = judge_url(url);
    switch (verdict) {
      case UrlVerdict::unusable:
        return "builder error for url (" + url + "): URL does not parse";
      case UrlVerdict::other_scheme:
        return "builder error for url (" + url + "): only https is supported";
      case UrlVerdict::remote_http:
        return "builder error for url (" + url +
               "): plain http is refused except to loopback addresses";
      case UrlVerdict::https:
      case UrlVerdict::loopback_http:
        break;
    }
    transfer.easy.reset(curl_easy_init());
    CURL* easy = transfer.easy.get();
    if (easy == nullptr) return "builder error for url (" + url + "): curl_easy_init failed";
    transfer.engine = this;
    for (const Header& header : transfer.request.headers) {
      curl_slist* grown = curl_slist_append(transfer.request_headers.get(),
                                            (header.name + ": " + header.value).c_str());
      if (grown == nullptr) return "builder error for url (" + url + "): out of memory";
      transfer.request_headers.release();
      transfer.request_headers.reset(grown);
    }
    const bool plain = verdict == UrlVerdict::loopback_http;
    CURLcode code = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
      if (code == CURLE_OK) code = curl_easy_setopt(easy, option, value);
    };
    set(CURLOPT_ERRORBUFFER, transfer.error_buffer);
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, plain ? "http" : "https");
    // Redirect targets are checked in on_header before they are followed; this is the fence
    // behind that check.
    set(CURLOPT_REDIR_PROTOCOLS_STR, plain ? "http,https" : "https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
    // HTTP/1.1: a paused HTTP/2 stream lets libcurl buffer up to its whole window, while a
    // paused HTTP/1.1 transfer simply stops reading its socket.
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // The roots come from the shared store (on_ssl_context), never from a file per connection.
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_CA_CACHE_TIMEOUT, 0L);
    set(CURLOPT_SSL_CTX_FUNCTION, &Engine::on_ssl_context);
    set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(this));
    set(CURLOPT_HTTPHEADER, transfer.request_headers.get());
    set(CURLOPT_WRITEFUNCTION, &Engine::on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    set(CURLOPT_HEADERFUNCTION, &Engine::on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    set(CURLOPT_PREREQFUNCTION, &Engine::on_ready_to_send);
    set(CURLOPT_PREREQDATA, static_cast<void*>(&transfer));
    set(CURLOPT_PRIVATE, static_cast<void*>(&transfer));
    if (code != CURLE_OK) {
      return (is_builder_error(code) ? "builder error" : "error sending request") +
             std::string(" for url (") + url + "): " + transfer.detail(code);
    }
    return {};
  }
};

HttpClient::HttpClient(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}

HttpClient::~HttpClient() = default;

const ClientSettings& HttpClient::settings() const { return engine_->settings; }

asio::awaitable<TransferOutcome> HttpClient::fetch(Request request,
                                                   std::shared_ptr<BodySink> sink) {
  std::shared_ptr<Engine> engine = engine_;
  auto transfer = std::make_shared<Transfer>(std::move(request), std::move(sink));
  if (std::string refused = engine->prepare(*transfer); !refused.empty()) {
    TransferOutcome outcome;
    outcome.error = std::move(refused);
    co_return outcome;
  }
  auto done = std::make_shared<base::detail::WakeSlot<TransferOutcome>>();
  transfer->done = done;
  Engine::Command command{Engine::Command::Kind::add, transfer};
  engine->submit(std::move(command));
  try {
    co_return co_await base::detail::wait_on(std::move(done));
  } catch (...) {
    // Cancelled: no sink call from here on, and the loop lets go of the transfer.
    {
      std::lock_guard lock(transfer->sink_mutex);
      transfer->detached = true;
    }
    Engine::Command drop{Engine::Command::Kind::abandon, transfer};
    engine->submit(std::move(drop));
    throw;
  }
}

namespace {

// Keeps the body of a 2xx answer; refuses to read the body of any other.
class WholeBody : public BodySink {
 public:
  SinkStep on_head(const ResponseHead& head) override {
    if (head.status < 200 || head.status > 299) return SinkStep::stop_here();
    if (head.content_length) body.reserve(static_cast<std::size_t>(*head.content_length));
    return SinkStep::proceed();
  }
  SinkStep on_body(std::string_view bytes) override {
    body.append(bytes);
    return SinkStep::proceed();
  }
  std::string body;
};

}  // namespace

asio::awaitable<BodyAnswer> HttpClient::fetch_body(Request request) {
  auto sink = std::make_shared<WholeBody>();
  BodyAnswer answer;
  answer.outcome = co_await fetch(std::move(request), sink);
  if (!answer.outcome.failed() && !answer.outcome.stopped) answer.body = std::move(sink->body);
  co_return answer;
}

base::Result<std::shared_ptr<HttpClient>> make_download_client(ClientSettings settings) {
  init_curl_once();
  auto roots = trust_store(settings.system_ca_file, settings.extra_ca_pem);
  if (!roots) return base::with_prefix("ag istemcisi kurulamadi", roots.error());
  auto engine = std::make_shared<HttpClient::Engine>();
  engine->settings = std::move(settings);
  engine->roots = std::move(roots).value();
  engine->multi = curl_multi_init();
  if (engine->multi == nullptr)
    return base::with_prefix("ag istemcisi kurulamadi", "curl_multi_init failed");
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(engine)));
}

}  // namespace core
