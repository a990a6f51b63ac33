#include "core/self_update/self_update_check.h"

#include <chrono>
#include <string>
#include <utility>

#include <asio/this_coro.hpp>

#include "core/http/status_text.h"
#include "core/self_update/install_attempt.h"
#include "core/self_update/installer_signature.h"

namespace core {

namespace {

// The body of a small answer, refused once it grows past `limit` bytes: a server that sends
// without end must not fill the memory.
asio::awaitable<base::Result<std::string>> read_limited_body(Response& response,
                                                             std::uint64_t limit) {
  const std::string too_large = "bildirim " + std::to_string(limit) + " bayttan buyuk";
  if (response.content_length() && *response.content_length() > limit) {
    co_return base::err(too_large);
  }
  std::string body;
  for (;;) {
    auto chunk = co_await response.next_chunk();
    if (!chunk) co_return base::err(chunk.error());
    if (!*chunk) co_return body;
    if ((*chunk)->size() > limit - body.size()) co_return base::err(too_large);
    body += **chunk;
  }
}

// One endpoint's answer, as an offer that passed every check made before a download.
asio::awaitable<base::Result<std::optional<UpdateOffer>>> ask_endpoint(
    HttpClient& client, const std::string& endpoint, const SelfUpdateSettings& settings) {
  auto response = co_await client.get(endpoint);
  if (!response) co_return base::err(response.error());
  if (response->status() < 200 || response->status() > 299) {
    co_return base::err("HTTP " + status_text(response->status()));
  }
  auto body = co_await read_limited_body(*response, settings.max_manifest_bytes);
  if (!body) co_return base::err(body.error());
  auto offer = read_release_manifest(*body, settings.current_version, self_update_target,
                                     settings.max_installer_bytes);
  if (!offer || !*offer) co_return offer;
  auto address = installer_address(endpoint, (*offer)->url);
  if (!address) co_return base::err(address.error());
  (*offer)->url = std::move(*address);
  const auto signed_for = check_installer_signature(
      settings.public_key, (*offer)->signature,
      installer_trusted_comment(settings.product, self_update_target, (*offer)->version));
  if (!signed_for) {
    co_return base::with_prefix("guncelleme imzasi dogrulanamadi", signed_for.error());
  }
  co_return offer;
}

}  // namespace

asio::awaitable<base::Result<std::optional<UpdateOffer>>> check_for_self_update(
    SelfUpdateSettings settings) {
  settle_install_attempt(settings.attempt_file, settings.current_version);
  auto client = make_download_client(co_await asio::this_coro::executor, settings.client);
  if (!client) co_return base::err(client.error());
  std::string failures;
  for (const std::string& endpoint : settings.endpoints) {
    auto offer = co_await ask_endpoint(**client, endpoint, settings);
    if (offer) {
      if (!*offer) co_return offer;
      const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
      auto allowed =
          judge_offer_against_attempt(settings.attempt_file, (*offer)->version,
                                      settings.current_version, now, settings.retry_after);
      if (!allowed) co_return base::err(allowed.error());
      co_return offer;
    }
    if (!failures.empty()) failures += " | ";
    failures += endpoint + ": " + offer.error();
  }
  if (failures.empty()) failures = "adres yok";
  co_return base::with_prefix("guncelleme bildirimi alinamadi", failures);
}

}  // namespace core
