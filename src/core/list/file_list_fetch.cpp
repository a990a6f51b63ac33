/*
 * Downloads a version's file list in one request and hands it on only after its hash and then its
 * entries have passed. Each failure is sorted into Transient or Content where it is found, and
 * that kind settles whether the install waits for another attempt or falls back to the full
 * package.
 */
#include "core/list/file_list_fetch.h"

#include <utility>

#include "core/http/status_text.h"
#include "core/sha256.h"

namespace core {

asio::awaitable<DeltaResult<FetchedFileList>> fetch_file_list(HttpClient& client,
                                                              std::string_view server_base,
                                                              const ListSource& source) {
  std::string url(server_base);
  url += source.liste;

  // A longer answer is refused before it is held whole.
  Request request(std::move(url), {}, max_file_list_bytes);
  request.deadline = client.settings().list_deadline;
  BodyAnswer answer = co_await client.fetch_body(std::move(request));
  const TransferOutcome& outcome = answer.outcome;
  if (!outcome.head) co_return transient_error("indirme baslamadi: " + outcome.error);
  const long status = outcome.head->status;
  // Tested before the transfer's own failures, so a 404 whose body also breaks off counts as
  // Content, not Transient.
  if (status < 200 || status > 299) {
    co_return content_error("liste alinamadi: HTTP " + status_text(status));
  }
  // No honest server sends a list this long; asking again would bring the same.
  if (outcome.over_cap) co_return content_error("liste alinamadi: " + outcome.error);
  if (outcome.failed()) co_return transient_error("indirme koptu: " + outcome.error);
  std::string& body = answer.body;

  // Hashed before parsing, so parse_file_list only sees bytes that match the manifest's hash.
  auto digest = sha256_hex(body);
  if (!digest || *digest != source.liste_sha256) co_return content_error("liste bozuk");

  auto list = parse_file_list(body);
  if (!list) co_return content_error(list.error());
  co_return FetchedFileList{std::move(body), std::move(list).value()};
}

}  // namespace core
