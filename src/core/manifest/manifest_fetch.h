// The version manifest fetch: the first of the two servers whose "/guncelleme/surum.json"
// answers, reads as a Surum and carries a package signature that holds; and the remembered
// server base that the later requests of the package commands use.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>

#include <asio/awaitable.hpp>

#include "base/result.h"
#include "core/http/http_client.h"
#include "core/http/server_memory.h"
#include "core/manifest/surum.h"

namespace core {

// A base URL behind a readers-writer lock. Always holds one of the two server bases: the
// update server's at first, then the one whose manifest was last accepted. Readers get a copy.
class ServerBase {
 public:
  explicit ServerBase(std::string initial) : value_(std::move(initial)) {}
  ServerBase(const ServerBase&) = delete;
  ServerBase& operator=(const ServerBase&) = delete;

  std::string get() const;
  void set(std::string base);

 private:
  mutable std::shared_mutex mutex_;
  std::string value_;
};

// What the fetch takes from the program: the app fills it from the build settings, tests
// inject their own servers and key.
struct ManifestSettings {
  std::string update_server;  // https://host[:port], no trailing "/"; asked first
  std::string api_server;     // asked when the update server fails
  std::string public_key;     // base64 text of the publisher's minisign public-key file
  // Where the answering base is remembered. None: the process-wide one, which starts as
  // `update_server` of the first settings that reach it and is never reset.
  std::shared_ptr<ServerBase> server_base;
  // Which servers failed lately. None: the process-wide memory.
  std::shared_ptr<ServerMemory> server_memory;
};

// The remembered base of `settings` (see ManifestSettings::server_base).
ServerBase& server_base(const ManifestSettings& settings);
std::string get_server_base(const ManifestSettings& settings);

struct FetchedManifest {
  Surum surum;
  std::string base;  // the server base that delivered it
};

// The largest manifest body read: real manifests (a version, hashes, addresses, release
// notes) take a few kilobytes; a longer answer is refused before it is held whole.
inline constexpr std::uint64_t manifest_body_cap = 1024 * 1024;

// The cache-busting `t` of one fetch: whole seconds since 1970-01-01 UTC, 0 before that.
std::uint64_t manifest_time();

// Asks the update server, then the API server, for "/guncelleme/surum.json?t=<t>" with
// "Cache-Control: no-cache"; each once, one after the other. A server that failed lately (see
// server_memory.h) is asked after the other one instead. The server asked first must begin
// its answer within the client's answer_timeout, so that a silent or unreachable one is soon
// left for the other; every request must end within the client's document_deadline. The
// first manifest that reads and whose package signature holds is the answer, and its base is
// stored as the remembered base. When both fail, the error is "<base>: <message>" per
// server, update server first, joined by " | ", and the remembered base is left as it was.
// `client` and `settings` must outlive the await.
asio::awaitable<base::Result<FetchedManifest>> fetch_manifest(HttpClient& client,
                                                              const ManifestSettings& settings,
                                                              std::uint64_t t);

}  // namespace core
