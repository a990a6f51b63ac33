/*
 * Asks the configured servers for the version manifest one after another and returns the first
 * that can be read and passes the package signature check. The ServerMemory supplies the order and
 * is told after each transfer how the server did. The winner's address goes into the ServerBase,
 * where get_server_base finds it later. When no server delivers, the messages are joined into one
 * error.
 */
#include "core/manifest/manifest_fetch.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/http/status_text.h"
#include "core/manifest/signature_check.h"

namespace core {

namespace {

constexpr std::string_view kManifestPath = "/guncelleme/surum.json";
constexpr std::string_view kSeparator = " | ";

// One server's attempt: the manifest, or the message of its failure line. `another_remains`:
// a server is still to be asked after this one.
asio::awaitable<base::Result<Surum>> ask_server(HttpClient& client, const std::string& base,
                                                const std::string& public_key, std::uint64_t t,
                                                bool another_remains, ServerMemory& memory) {
  std::string url = base;
  url += kManifestPath;
  url += "?t=";
  url += std::to_string(t);
  std::vector<Header> headers;
  headers.push_back(Header{"Cache-Control", "no-cache"});
  Request request(url, std::move(headers), manifest_body_cap);
  // Set only while another server is left to turn to; the last one is asked without this limit,
  // under the document deadline.
  if (another_remains) request.answer_within = client.settings().answer_timeout;
  request.deadline = client.settings().document_deadline;

  const BodyAnswer answer = co_await client.fetch_body(std::move(request));
  const TransferOutcome& outcome = answer.outcome;
  // Judges the transfer alone: a server that sends a complete HTTP 500, or a manifest refused
  // further down, is still noted as having answered.
  if (!outcome.head || outcome.failed())
    memory.note_failure(base);
  else
    memory.note_answer(base);
  if (!outcome.head) co_return base::with_prefix("surum alinamadi", outcome.error);
  if (outcome.head->status < 200 || outcome.head->status > 299) {
    co_return base::with_prefix("surum alinamadi", "HTTP " + status_text(outcome.head->status));
  }
  if (outcome.failed()) co_return base::with_prefix("surum cozulemedi", outcome.error);
  auto surum = read_surum(answer.body);
  // The reader's own text names fields and positions; the page is shown the client's
  // generic decoding failure instead.
  if (!surum) {
    co_return base::with_prefix("surum cozulemedi",
                                "error decoding response body for url (" + url + ")");
  }
  if (auto signed_ok = check_package_signature(*surum, public_key); !signed_ok) {
    co_return std::move(signed_ok).take_error();
  }
  co_return std::move(*surum);
}

}  // namespace

// Returns a copy made under the shared lock; a reference would outlive the lock and could be read
// while set() changes the text.
std::string ServerBase::get() const {
  std::shared_lock lock(mutex_);
  return value_;
}

void ServerBase::set(std::string base) {
  std::unique_lock lock(mutex_);
  value_ = std::move(base);
}

ServerBase& server_base(const ManifestSettings& settings) {
  if (settings.server_base) return *settings.server_base;
  // Built once, on the first call that gets here, so a different update_server in later settings
  // does not change it; only set() does.
  static ServerBase process_wide(settings.update_server);
  return process_wide;
}

std::string get_server_base(const ManifestSettings& settings) {
  return server_base(settings).get();
}

std::uint64_t manifest_time() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A clock set before 1970 gives a negative count, which the cast alone would turn into a huge
  // number.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

asio::awaitable<base::Result<FetchedManifest>> fetch_manifest(HttpClient& client,
                                                              const ManifestSettings& settings,
                                                              std::uint64_t t) {
  ServerMemory& memory = settings.server_memory ? *settings.server_memory : process_server_memory();
  const std::vector<std::string> bases{settings.update_server, settings.api_server};
  const std::vector<std::size_t> order = memory.order(bases);
  // Indexed like `bases`, not by attempt: with the order {1, 0} the api server is asked first, yet
  // its failure lands in lines[1] and is reported second.
  std::vector<std::string> lines(bases.size());  // in the servers' own order
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::string& base = bases[order[k]];
    auto surum =
        co_await ask_server(client, base, settings.public_key, t, k + 1 < order.size(), memory);
    if (surum) {
      // Reached only after the signature check in ask_server, so a server whose manifest was
      // refused does not become the base here.
      server_base(settings).set(base);
      co_return FetchedManifest{std::move(*surum), base};
    }
    lines[order[k]] = base + ": " + surum.error();
  }
  std::string failures;
  for (const std::string& line : lines) {
    if (!failures.empty()) failures += kSeparator;
    failures += line;
  }
  co_return base::err(std::move(failures));
}

}  // namespace core
