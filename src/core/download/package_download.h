// The full game package, downloaded as one or six ranges at once, each into its
// part file in the game root, resumable within a run and across runs.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/result.h"
#include "core/download/part_range.h"
#include "core/download/retry_schedule.h"
#include "core/download/shared_download_state.h"
#include "core/http/http_client.h"

namespace core {

// Downloads every range into its part file in `root`, all at once inside the
// calling task. The first part that fails ends the whole download with its text;
// the others are dropped where they stand, keeping what their files hold. On
// success every part file holds exactly its range. No range succeeds at once.
asio::awaitable<base::Result<void>> download_parts(std::shared_ptr<HttpClient> client,
                                                   std::string url, std::filesystem::path root,
                                                   std::vector<PartRange> ranges,
                                                   std::shared_ptr<SharedDownloadState> state,
                                                   RetrySchedule retries = package_part_retries);

// Completes one part file from wherever it stands, asking only for the missing
// tail of its range, with up to `retries.attempts` tries. The body is written to the
// part file as it arrives, on the thread that drives the client's transfers.
asio::awaitable<base::Result<void>> download_part(std::shared_ptr<HttpClient> client,
                                                  std::string url, std::filesystem::path path,
                                                  PartRange range,
                                                  std::shared_ptr<SharedDownloadState> state,
                                                  RetrySchedule retries = package_part_retries);

}  // namespace core
