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

  auto response = co_await client.get(std::move(url));
  if (!response) co_return transient_error("indirme baslamadi: " + response.error());
  const long status = response->status();
  if (status < 200 || status > 299) {
    co_return content_error("liste alinamadi: HTTP " + status_text(status));
  }

  auto body = co_await read_body(*response);
  if (!body) co_return transient_error("indirme koptu: " + body.error());

  auto digest = sha256_hex(*body);
  if (!digest || *digest != source.liste_sha256) co_return content_error("liste bozuk");

  auto list = parse_file_list(*body);
  if (!list) co_return content_error(list.error());
  co_return FetchedFileList{std::move(body).value(), std::move(list).value()};
}

}  // namespace core
