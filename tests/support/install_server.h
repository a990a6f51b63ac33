// The shared HTTPS test server as the install tests use it: one server standing in for both
// servers of the manifest fetch, misbehaviour per path, and the requests since a mark.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/http/http_client.h"
#include "core/manifest/manifest_fetch.h"
#include "support/test_server.h"

namespace install_test {

class InstallServer {
 public:
  const std::filesystem::path& served() const { return server_.root(); }
  // Both servers are this one; the remembered base belongs to the test alone.
  core::ManifestSettings manifest_settings(const std::string& public_key) const;
  // Trusts the test CA.
  core::ClientSettings client_settings() const;

  // The first `times` requests of `path` break off after `bytes` bytes of the body.
  void drop_after(const std::string& path, std::uint64_t bytes, int times);
  // Every request of `path` waits `ms` milliseconds before it is answered.
  void delay(const std::string& path, int ms);
  // Every request of `path` is answered only once the file `flag` is gone: the test holds the
  // answer for as long as it needs and removes the file to let it go.
  void hold(const std::string& path, const std::filesystem::path& flag);
  // Forgets the requests made so far.
  void clear_log() { seen_ = server_.requests().size(); }
  // The "Range" header of every request of `path` since the log was cleared, in order.
  std::vector<std::string> ranges(const std::string& path) const;
  // The paths requested since the log was cleared that begin with `prefix`.
  std::set<std::string> requested_under(const std::string& prefix) const;

 private:
  std::vector<qm_test::LoggedRequest> since_mark() const;
  qm_test::TestServer server_;
  std::size_t seen_ = 0;
};

}  // namespace install_test
