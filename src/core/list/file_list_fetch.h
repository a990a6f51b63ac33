// Fetching a version's file list from the server that answered the manifest, checked
// against the hash that the signed manifest promises.
#pragma once

#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/http/http_client.h"
#include "core/list/delta_error.h"
#include "core/list/file_list.h"
#include "core/list/list_source.h"

namespace core {

struct FetchedFileList {
  std::string body;  // the raw bytes as downloaded; kept as ".qm-liste.json"
  Liste list;
};

// GET `server_base` followed directly by `source.liste`, without extra headers, to end
// within the client's list_deadline. A request that is not sent or not answered in time
// ("indirme baslamadi: {}") or a body that breaks off, stalls or overruns the deadline
// ("indirme koptu: {}") is Transient; a status outside 200..299 ("liste alinamadi:
// HTTP {}"), a body longer than max_file_list_bytes ("liste alinamadi: {}"), a body whose
// SHA-256 differs from `source.liste_sha256` ("liste bozuk") and a list refused by
// parse_file_list are Content. Nothing is retried here.
asio::awaitable<DeltaResult<FetchedFileList>> fetch_file_list(HttpClient& client,
                                                              std::string_view server_base,
                                                              const ListSource& source);

}  // namespace core
