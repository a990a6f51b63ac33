// Changed files of a new version, each fetched whole from the content-addressed
// file store into a temporary name beside its target, checked by size and SHA-256,
// and renamed into place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/download/retry_schedule.h"
#include "core/download/shared_download_state.h"
#include "core/http/http_client.h"
#include "core/list/delta_error.h"

namespace core {

// One file to download: a file-list entry of the delta plan.
struct ChangedFile {
  std::string path;    // relative to the version folder, parts separated by "/"
  std::uint64_t size;  // bytes
  std::string sha256;  // 64 lower-case hexadecimal characters
};

struct FileJob {
  std::string url;  // server base + dosya_kok + first two hash characters + "/" + hash
  std::filesystem::path target;
  std::string sha256;
  std::uint64_t size = 0;
  std::shared_ptr<HttpClient> client;
  std::shared_ptr<SharedDownloadState> state;
};

// Suffix of the temporary file beside a target while it downloads.
inline constexpr std::string_view downloading_suffix = ".qm-iniyor";

// One job per file, in the given order. `dosya_kok` begins and ends with "/".
std::vector<FileJob> plan_file_jobs(const std::vector<ChangedFile>& files,
                                    std::string_view server_base, std::string_view dosya_kok,
                                    const std::filesystem::path& staging,
                                    std::shared_ptr<HttpClient> client,
                                    std::shared_ptr<SharedDownloadState> state);

// Downloads one file. `Transient`: a failure it retried persisted through every
// try. `Content`: the store lacks the file or holds a wrong one, or a local step
// failed; the install falls back to the full package. `OutOfRoom`: a local step
// found the disk full; the install ends. The temporary file of a failed write or
// open is deleted.
asio::awaitable<DeltaResult<void>> download_list_file(FileJob job,
                                                      RetrySchedule retries = changed_file_retries);

// Runs the jobs with at most six at a time, in order; the first failure ends the
// set (running jobs dropped where they stand, the rest never started) with its
// kind and text.
asio::awaitable<DeltaResult<void>> download_list_files(
    std::vector<FileJob> jobs, RetrySchedule retries = changed_file_retries);

}  // namespace core
