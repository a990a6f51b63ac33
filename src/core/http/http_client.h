// HTTPS client of the package commands, on libcurl.
//
// One client owns one libcurl multi handle, driven from the async runtime on a
// strand: socket readiness through asio descriptors, curl's timeouts through an
// asio timer. No thread and no task belongs to a transfer; every transfer is an
// awaitable of the task that asked for it.
//
// A response body is pulled chunk by chunk. At most two chunks per transfer wait
// for their reader; while its reader is busy (writing to disk, waiting for the
// speed limit) the transfer is paused in libcurl and the others go on, so memory
// stays flat whatever the body size.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "base/result.h"

namespace core {

struct ClientSettings {
  // Time allowed to establish a connection; no other time limit is set.
  std::chrono::milliseconds connect_timeout{15000};
  // Roots trusted besides the system's: PEM text, empty for none.
  std::string extra_ca_pem;
  // The system's root certificates.
  std::filesystem::path system_ca_file{"/etc/ssl/certs/ca-certificates.crt"};
};

struct Header {
  std::string name;
  std::string value;
};

class HttpClient;
struct Transfer;

// The answer to one request: its status, then its body as a stream of chunks.
// Dropping a Response abandons its transfer wherever it stands.
class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;
  ~Response();

  long status() const { return status_; }
  // The body length the response announced (Content-Length), none when it announced none.
  std::optional<std::uint64_t> content_length() const { return content_length_; }

  // The next piece of the body (bytes, never empty), no value at its end, or the
  // client's error text when the body broke off.
  asio::awaitable<base::Result<std::optional<std::string>>> next_chunk();

 private:
  friend class HttpClient;
  Response(std::shared_ptr<HttpClient> client, std::shared_ptr<Transfer> transfer);

  std::shared_ptr<HttpClient> client_;
  std::shared_ptr<Transfer> transfer_;
  long status_ = 0;
  std::optional<std::uint64_t> content_length_;
  bool ended_ = false;
};

class HttpClient : public std::enable_shared_from_this<HttpClient> {
 public:
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends a GET request with the given headers and waits for the status. The
  // error is the client's text, naming its kind and the URL: "builder error for
  // url (...)" when the URL cannot be used, "error sending request for url
  // (...)" when no response arrived.
  asio::awaitable<base::Result<Response>> get(std::string url, std::vector<Header> headers);
  asio::awaitable<base::Result<Response>> get(std::string url);

 private:
  struct Engine;
  friend class Response;
  friend base::Result<std::shared_ptr<HttpClient>> make_download_client(asio::any_io_executor,
                                                                        ClientSettings);
  HttpClient(asio::any_io_executor executor, std::string ca_bundle,
             std::chrono::milliseconds connect_timeout);

  std::unique_ptr<Engine> engine_;
};

// The client of the package commands: a 15-second connect limit and no other time
// limit, trust in the system's root certificates plus the extra PEM. Fails with
// "ag istemcisi kurulamadi: {}" and the cause.
// (No default argument: g++ 12 destroys such temporaries twice inside coroutines.)
base::Result<std::shared_ptr<HttpClient>> make_download_client(asio::any_io_executor executor,
                                                               ClientSettings settings);
base::Result<std::shared_ptr<HttpClient>> make_download_client(asio::any_io_executor executor);

// Reads a whole (small) body into memory; for answers such as the version manifest.
asio::awaitable<base::Result<std::string>> read_body(Response& response);

}  // namespace core
