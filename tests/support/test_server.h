// The local HTTPS test server (tools/testserver/testserver.py) for one test: it serves a temp
// folder on 127.0.0.1 with a certificate from a test CA made at test time, misbehaves per path
// when told, and logs every request. The destructor stops it.
//
//   qm_test::TestServer server;
//   server.put_file("guncelleme/surum.json", manifest);
//   server.set_rules({{.path = "/paket.zip", .drop_after = 100, .times = 1}});
//   ... client with extra_ca_pem = server.ca_pem(), URL server.base_url() + "/paket.zip" ...
//   EXPECT_EQ(server.requests("/paket.zip")[1].range, "bytes=100-");
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "temp_dir.h"

namespace qm_test {

// A throw-away CA and a server certificate for localhost and 127.0.0.1 signed by it. Share
// one between servers so that one client trusts them all.
class TestCa {
 public:
  TestCa();
  const std::filesystem::path& ca_pem_path() const { return ca_pem_; }
  std::string ca_pem() const;  // PEM text of the CA certificate
  const std::filesystem::path& server_cert() const { return server_cert_; }
  const std::filesystem::path& server_key() const { return server_key_; }

 private:
  TempDir dir_;
  std::filesystem::path ca_pem_, server_cert_, server_key_;
};

// How the server misbehaves for one path. Unset fields do nothing.
struct Rule {
  std::string path{};                            // exact request path, query excluded
  std::string prefix{};                          // or every path that begins so (path empty)
  std::optional<int> status{};                   // answer this status with a short body
  std::optional<std::string> body{};             // answer this body instead of the file
  std::optional<std::uint64_t> drop_after{};     // close after this many body bytes
  std::optional<std::uint64_t> body_short{};     // send this many bytes fewer than announced
  std::optional<std::uint64_t> body_extra{};     // send this many bytes more than announced
  bool ignore_range = false;                     // 200 with the whole file whatever Range says
  bool chunked = false;                          // no Content-Length: chunked transfer coding
  std::optional<int> delay_ms{};                 // wait before answering
  std::optional<int> times{};                    // only the first N requests from set_rules on
  bool hang = false;                             // read the request, answer nothing
  std::optional<std::uint64_t> stall_after{};    // headers, this many body bytes, then silence
  bool endless = false;                          // 200 with a chunked body that never ends
  std::optional<std::uint64_t> range_shift{};    // 206 for the range this much further on
  std::optional<std::uint64_t> range_limit{};    // 206 for at most this many bytes of the range
  std::optional<int> piece_delay_ms{};           // body in 1024-byte pieces, this far apart
  std::optional<int> trickle_ms{};               // all of the answer, a byte each N ms
  std::optional<int> trickle_body_ms{};          // the head at once, the body so
  std::map<std::string, std::string> headers{};  // extra response headers
  std::optional<std::string> hold_while{};       // answer once this file is gone
};

struct LoggedRequest {
  int n = 0;  // its number among the requests of its path, from 1
  std::string method;
  std::string path;                  // without the query
  std::string query;                 // without "?"
  std::optional<std::string> range;  // the Range header, if sent
  std::map<std::string, std::string> headers;
};

class TestServer {
 public:
  // Starts a server on a free port with a CA of its own, or the given shared CA; waits until
  // it listens. Throws std::runtime_error when it cannot be started.
  TestServer();
  explicit TestServer(std::shared_ptr<const TestCa> ca);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // "https://127.0.0.1:<port>", no trailing "/".
  std::string base_url() const;
  std::uint16_t port() const { return port_; }
  const std::filesystem::path& root() const { return root_; }
  const TestCa& ca() const { return *ca_; }
  std::string ca_pem() const { return ca_->ca_pem(); }

  // Writes `content` at `relative` under the served folder, making folders as needed.
  void put_file(const std::filesystem::path& relative, std::string_view content) const;
  // Replaces every rule; takes effect from the next request, and `times` counts restart.
  void set_rules(const std::vector<Rule>& rules) const;
  void clear_rules() const { set_rules({}); }

  // Every request so far in arrival order, or only those of `path`.
  std::vector<LoggedRequest> requests() const;
  std::vector<LoggedRequest> requests(std::string_view path) const;

 private:
  void start();

  std::shared_ptr<const TestCa> ca_;
  TempDir dir_;
  std::filesystem::path root_, rules_, log_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// Writes `rules` into `file` as the server reads them (replacing it in one step); a server
// reading that file restarts its `times` counts.
void write_rules(const std::filesystem::path& file, const std::vector<Rule>& rules);

// A base URL on which nothing listens: every request to it is refused.
std::string unreachable_base_url();

}  // namespace qm_test
