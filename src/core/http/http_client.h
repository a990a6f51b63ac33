// HTTPS client of the package commands and the shell update, on libcurl.
//
// One client owns one libcurl multi handle. Its transfers are driven by one loop on a thread
// of its own, which runs while the client has transfers and ends when it has none; it never
// takes a thread of the runtime's pools, so transfers that crawl cannot hold up blocking work.
// libcurl's callbacks, and with them every BodySink call, run on that loop's thread. A body
// is handed to its sink inside libcurl's write callback, record by record, with no copy and
// no hand-off to another thread; the task that asked for the transfer is resumed once, when
// the transfer has ended.
//
// Every transfer is bounded: a connect limit, a stall limit (no header line and no body bytes
// for that long), a speed floor (a stretch of the floor window that brings fewer bytes than
// the floor allows), and an optional cap on the body; time the sink itself holds a transfer
// back counts for neither the stall limit nor the floor. A request may add a limit on the
// time to its answer's status line and a deadline for the whole transfer (the small
// documents). Requests and redirects go over https only; plain http is accepted for loopback
// addresses alone (development servers), and never after https.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/result.h"

namespace core {

struct ClientSettings {
  // Time allowed to establish a connection (TCP and TLS).
  std::chrono::milliseconds connect_timeout{15000};
  // A connected transfer that receives no header line and no body bytes for this long ends
  // with an error.
  std::chrono::milliseconds stall_timeout{30000};
  // The speed floor: a connected transfer that brings fewer than
  // floor_bytes_per_second × floor_window bytes (headers and body) within one stretch of
  // `floor_window` ends with an error. Stretches are counted from the connection, and start
  // again after each hold of the sink. 0: no floor.
  std::uint64_t floor_bytes_per_second = 1024;
  std::chrono::milliseconds floor_window{60000};
  // Limits the callers give their small documents (see Request), kept here so that one
  // setting decides them for the whole program and a test can shorten them.
  // The status line of a document that another server also carries, and of the shell's
  // installer (the game waits while it comes), counted from the start of its request
  // (connection included): a silent or unreachable server is left this soon.
  std::chrono::milliseconds answer_timeout{5000};
  // The whole of a version manifest or release manifest (real ones are a few kilobytes).
  std::chrono::milliseconds document_deadline{20000};
  // The whole of a file list (a list of 50,000 files is about 5 MiB).
  std::chrono::milliseconds list_deadline{120000};
  // Roots trusted besides the system's: PEM text, empty for none.
  std::string extra_ca_pem;
  // The system's root certificates.
  std::filesystem::path system_ca_file{"/etc/ssl/certs/ca-certificates.crt"};
};

struct Header {
  std::string name;
  std::string value;
};

// (Constructed, not an aggregate: see the g++ 12 note in base/runtime.h.)
struct Request {
  explicit Request(std::string url_, std::vector<Header> headers_ = {},
                   std::optional<std::uint64_t> body_cap_ = std::nullopt)
      : url(std::move(url_)), headers(std::move(headers_)), body_cap(body_cap_) {}

  std::string url;
  std::vector<Header> headers;
  // The most body bytes accepted. A body that announces or brings more ends the transfer
  // with a body error. None: no cap (the sink must bound what it keeps).
  std::optional<std::uint64_t> body_cap;
  // The answer's status line must arrive within this time of the request's start (the
  // connection included). None: only the connect limit and the stall limit apply.
  std::optional<std::chrono::milliseconds> answer_within;
  // The whole transfer must end within this time of its start. None: no deadline.
  std::optional<std::chrono::milliseconds> deadline;
};

// The status and headers of the final response (after redirects).
struct ResponseHead {
  long status = 0;
  // The body length the response announced (Content-Length); none when it announced none.
  std::optional<std::uint64_t> content_length;
  std::vector<Header> headers;  // in arrival order, names as sent

  // The value of the first header of that name (ASCII case ignored), trimmed.
  std::optional<std::string> header(std::string_view name) const;
};

// What a sink tells the transfer after each call.
struct SinkStep {
  // End the transfer here: nothing more of the body is read.
  bool stop = false;
  // Take no further bytes for this long (a speed limit); not a stall. With `stop`, the end
  // of the transfer is reported when the hold is over.
  std::chrono::nanoseconds hold{0};

  static SinkStep proceed() { return {}; }
  static SinkStep stop_here() { return {true, {}}; }
};

// Receives one response. Called on the thread that drives the client's transfers, inside
// libcurl's callbacks, one call at a time: it must not block for long (a file write is
// fine) and must not use the client. No call comes after the awaiting task was cancelled.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // The final response's head, before any of its body (also for an empty body).
  virtual SinkStep on_head(const ResponseHead& head) = 0;
  // The next bytes of the body, in order, never empty.
  virtual SinkStep on_body(std::string_view bytes) = 0;
  // A hold asked for by on_body is over.
  virtual void on_hold_end() {}
};

// How a transfer ended.
struct TransferOutcome {
  // The final response's head; none when no response arrived.
  std::optional<ResponseHead> head;
  // The sink ended the transfer.
  bool stopped = false;
  // The body announced or brought more than Request::body_cap (`error` says so).
  bool over_cap = false;
  // The client's text when the transfer failed; empty when it completed or the sink
  // stopped it. It names the kind and the URL: "builder error for url (...)" when the URL
  // cannot be used, "error sending request for url (...): ..." when no response arrived,
  // "error reading response body for url (...): ..." when the body broke off, stalled, fell
  // under the speed floor, overran its deadline or exceeded its cap. A limit of this client
  // names itself: "no answer within 5 s", "no data for 30 s", "less than 1024 bytes/s over
  // 60 s", "not complete within 20 s".
  std::string error;

  bool failed() const { return !error.empty(); }
};

// A whole body read into memory.
struct BodyAnswer {
  TransferOutcome outcome;
  // The body of a 2xx answer that arrived whole; empty otherwise (the body of any other
  // status is not read).
  std::string body;
};

class HttpClient {
 public:
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends a GET request and streams its answer into `sink`; answers when the transfer has
  // ended. Cancelling the awaiting task abandons the transfer.
  asio::awaitable<TransferOutcome> fetch(Request request, std::shared_ptr<BodySink> sink);

  // Sends a GET request and reads the body of a 2xx answer whole, at most
  // `request.body_cap` bytes (which must be set).
  asio::awaitable<BodyAnswer> fetch_body(Request request);

  // The settings the client was made with: callers take their documents' limits from here.
  const ClientSettings& settings() const;

  struct Engine;

 private:
  friend base::Result<std::shared_ptr<HttpClient>> make_download_client(ClientSettings);
  explicit HttpClient(std::shared_ptr<Engine> engine);

  std::shared_ptr<Engine> engine_;
};

// The client of the package commands: the limits of `settings`, trust in
// the system's root certificates plus the extra PEM, parsed once for all connections. Fails
// with "ag istemcisi kurulamadi: {}" and the cause.
base::Result<std::shared_ptr<HttpClient>> make_download_client(ClientSettings settings);

}  // namespace core
