// The bundled sample update server and sample game (tools/sample) for one test: a version of
// the game published into a sample folder, and the server started on it on two loopback ports.
// The destructor stops the server.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace qm_test {

// Publishes version `version` ("N.0.0") into `folder` with make-sample-game, which first makes
// the folder's key and test CA when they are missing. Its output is appended to `log`. Throws
// std::runtime_error when it fails. A `speed_limit` other than 0 becomes the manifest's
// "hiz_siniri" (bytes per second for the package's download).
void publish_sample_game(const std::filesystem::path& folder, int version,
                         const std::filesystem::path& log, std::uint64_t speed_limit = 0);

class SampleServer {
 public:
  // Serves `folder` (something must be published there) on the two ports, 0 for a free one;
  // the console goes to `console`. The update server alone follows the misbehaviour rules in
  // the file `update_rules` when given (the local test server's, test_server.h; written as
  // TestServer::set_rules writes them). Waits until both listen; throws std::runtime_error
  // when the server ends first (a port in use, say) or does not listen within 60 s.
  SampleServer(const std::filesystem::path& folder, const std::filesystem::path& console,
               int update_port = 0, int api_port = 0,
               const std::filesystem::path& update_rules = {});
  ~SampleServer();
  SampleServer(const SampleServer&) = delete;
  SampleServer& operator=(const SampleServer&) = delete;

  // "https://localhost:<port>", no trailing "/".
  const std::string& update_base() const { return update_base_; }
  const std::string& api_base() const { return api_base_; }

 private:
  pid_t pid_ = -1;
  std::string update_base_, api_base_;
};

}  // namespace qm_test
