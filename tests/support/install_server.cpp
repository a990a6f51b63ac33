/*
 * Points manifest and client settings at one local server, turns requested misbehaviour into
 * server rules and answers questions about its request log. The log itself is never cut: seen_
 * holds the position of the last mark, and the queries look only at what follows it.
 */
#include "support/install_server.h"

#include <memory>

namespace install_test {

core::ManifestSettings InstallServer::manifest_settings(const std::string& public_key) const {
  core::ManifestSettings settings;
  settings.update_server = server_.base_url();
  settings.api_server = server_.base_url();
  settings.public_key = public_key;
  // Each call makes a new ServerBase, so settings from two calls do not share one.
  settings.server_base = std::make_shared<core::ServerBase>(server_.base_url());
  return settings;
}

core::ClientSettings InstallServer::client_settings() const {
  core::ClientSettings settings;
  settings.extra_ca_pem = server_.ca_pem();
  return settings;
}

void InstallServer::drop_after(const std::string& path, std::uint64_t bytes, int times) {
  server_.set_rules({{.path = path, .drop_after = bytes, .times = times}});
}

void InstallServer::delay(const std::string& path, int ms) {
  server_.set_rules({{.path = path, .delay_ms = ms}});
}

void InstallServer::hold(const std::string& path, const std::filesystem::path& flag) {
  server_.set_rules({{.path = path, .hold_while = flag.string()}});
}

std::vector<qm_test::LoggedRequest> InstallServer::since_mark() const {
  std::vector<qm_test::LoggedRequest> all = server_.requests();
  // With seen_ at 3 and five logged requests the last two are returned; with nothing new the
  // result is empty.
  if (seen_ >= all.size()) return {};
  return {all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end()};
}

std::vector<std::string> InstallServer::ranges(const std::string& path) const {
  std::vector<std::string> out;
  for (const qm_test::LoggedRequest& request : since_mark()) {
    // A request without a Range header adds "", so positions in the result match the order of the
    // requests.
    if (request.path == path) out.push_back(request.range.value_or(""));
  }
  return out;
}

std::set<std::string> InstallServer::requested_under(const std::string& prefix) const {
  std::set<std::string> out;
  for (const qm_test::LoggedRequest& request : since_mark()) {
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    if (request.path.rfind(prefix, 0) == 0) out.insert(request.path);
  }
  return out;
}

}  // namespace install_test
