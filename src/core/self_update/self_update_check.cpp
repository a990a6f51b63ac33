/*
 * Asks the endpoints one after another until one gives a usable answer, then holds an offer
 * against the record of the last install attempt. ask_endpoint does the work for one server:
 * fetch, manifest, absolute address, signature; an error from it only moves the loop on. A shared
 * ServerMemory decides the order of asking and is told how each fetch went.
 */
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

// One endpoint's answer, as an offer that passed every check made before a download.
// `another_remains`: an endpoint is still to be asked after this one.
asio::awaitable<base::Result<std::optional<UpdateOffer>>> ask_endpoint(
    HttpClient& client, const std::string& endpoint, const SelfUpdateSettings& settings,
    bool another_remains, ServerMemory& memory) {
  // A server that sends without end must not fill the memory: the body is read under a cap.
  Request request(endpoint, {}, settings.max_manifest_bytes);
  // A slow server is given up early only where there is another to turn to; the last one is
  // bounded by the deadline below.
  if (another_remains) request.answer_within = client.settings().answer_timeout;
  request.deadline = client.settings().document_deadline;
  const BodyAnswer answer = co_await client.fetch_body(std::move(request));
  const TransferOutcome& outcome = answer.outcome;
  // Noted before the status and the manifest are judged: the memory records how the transfer went,
  // not whether the content was usable.
  if (!outcome.head || outcome.failed())
    memory.note_failure(endpoint);
  else
    memory.note_answer(endpoint);
  if (!outcome.head) co_return base::err(outcome.error);
  if (outcome.head->status < 200 || outcome.head->status > 299) {
    co_return base::err("HTTP " + status_text(outcome.head->status));
  }
  // Tested ahead of the general failure, so that an oversized body is reported with its limit.
  if (outcome.over_cap) {
    co_return base::err("bildirim " + std::to_string(settings.max_manifest_bytes) +
                        " bayttan buyuk");
  }
  if (outcome.failed()) co_return base::err(outcome.error);
  const std::string* body = &answer.body;
  auto offer = read_release_manifest(*body, settings.current_version, self_update_target,
                                     settings.max_installer_bytes);
  // Errors and "nothing newer" go back unchanged; the lines below rely on an offer being present.
  if (!offer || !*offer) co_return offer;
  auto address = installer_address(endpoint, (*offer)->url);
  if (!address) co_return base::err(address.error());
  (*offer)->url = std::move(*address);
  // The expected comment is built from the version the manifest claims, so a signature made for
  // another version fails here, before any download, and the next endpoint can still be asked.
  const auto signed_for = check_installer_signature(
      settings.public_key, (*offer)->signature,
      installer_trusted_comment(settings.product, self_update_target, (*offer)->version));
  if (!signed_for) {
    co_return base::with_prefix("guncelleme imzasi dogrulanamadi", signed_for.error());
  }
  co_return offer;
}

}  // namespace

// The settings are taken by value: the coroutine owns them while it is suspended, and ask_endpoint
// holds references into them.
asio::awaitable<base::Result<std::optional<UpdateOffer>>> check_for_self_update(
    SelfUpdateSettings settings) {
  settle_install_attempt(settings.attempt_file, settings.current_version);
  auto client = make_download_client(settings.client);
  if (!client) co_return base::err(client.error());
  ServerMemory& memory = settings.server_memory ? *settings.server_memory : process_server_memory();
  // Holds indexes into settings.endpoints. With endpoints A, B and the order {1, 0}, B is asked
  // first, yet its failure lands in lines[1], so the message still reads A | B.
  const std::vector<std::size_t> order = memory.order(settings.endpoints);
  std::vector<std::string> lines(settings.endpoints.size());  // in the endpoints' own order
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::string& endpoint = settings.endpoints[order[k]];
    auto offer = co_await ask_endpoint(**client, endpoint, settings, k + 1 < order.size(), memory);
    // An answer of "not newer" is final too; later endpoints are not asked whether they know a
    // newer version.
    if (offer) {
      if (!*offer) co_return offer;
      const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
      // A refusal here concerns the version, not the server, so it ends the check instead of
      // trying the next endpoint.
      auto allowed =
          judge_offer_against_attempt(settings.attempt_file, (*offer)->version,
                                      settings.current_version, now, settings.retry_after);
      if (!allowed) co_return base::err(allowed.error());
      co_return offer;
    }
    lines[order[k]] = endpoint + ": " + offer.error();
  }
  std::string failures;
  for (const std::string& line : lines) {
    if (!failures.empty()) failures += " | ";
    failures += line;
  }
  // Reached when the list of endpoints is empty: the loop never ran and there is no line to join.
  if (failures.empty()) failures = "adres yok";
  co_return base::with_prefix("guncelleme bildirimi alinamadi", failures);
}

}  // namespace core
