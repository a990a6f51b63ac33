#include "core/download/package_download.h"

#include <algorithm>
#include <system_error>

#include "base/runtime.h"
#include "core/download/output_file.h"
#include "core/http/status_text.h"

namespace core {
namespace {

// A range's answer is usable when it is 206, or when it is any other success for a
// package fetched as one part from its first byte (a server that ignores Range).
bool accepts_status(long status, std::uint64_t offset, const PartRange& range,
                    std::uint64_t total) {
  if (status == 206) return true;
  return status >= 200 && status <= 299 && offset == 0 && range.end == total;
}

// run_bounded collects a value per job; a part has none.
struct PartDone {};

asio::awaitable<base::Result<PartDone>> part_job(std::shared_ptr<HttpClient> client,
                                                 std::string url, std::filesystem::path path,
                                                 PartRange range,
                                                 std::shared_ptr<SharedDownloadState> state,
                                                 RetrySchedule retries) {
  auto done = co_await download_part(std::move(client), std::move(url), std::move(path), range,
                                     std::move(state), retries);
  if (!done) co_return std::move(done).take_error();
  co_return PartDone{};
}

}  // namespace

asio::awaitable<base::Result<void>> download_part(std::shared_ptr<HttpClient> client,
                                                  std::string url, std::filesystem::path path,
                                                  PartRange range,
                                                  std::shared_ptr<SharedDownloadState> state,
                                                  RetrySchedule retries) {
  const std::uint64_t length = range.length();
  std::string last_error;

  for (std::uint32_t attempt = 0; attempt < retries.attempts; ++attempt) {
    if (attempt > 0) co_await base::sleep_for(retries.wait_after(attempt));

    std::error_code size_error;
    std::uint64_t held = std::filesystem::file_size(path, size_error);
    if (size_error) held = 0;
    bool start_over = false;
    if (held > length) {
      // Not the leading bytes of this range: throw it away. count_part_bytes
      // counted the whole range for it.
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      take_back_bytes(*state, length);
      held = 0;
      start_over = true;
    }
    if (held == length) co_return base::Result<void>{};

    const std::uint64_t offset = range.start + held;
    std::vector<Header> headers;
    headers.push_back(
        {"Range", "bytes=" + std::to_string(offset) + "-" + std::to_string(range.end - 1)});
    auto response = co_await client->get(url, std::move(headers));
    if (!response) {
      last_error = "indirme baslamadi: " + response.error();
      continue;
    }
    const long status = response->status();
    if (!accepts_status(status, offset, range, state->total)) {
      last_error = "indirme baslamadi: HTTP " + status_text(status);
      if (status >= 400 && status <= 499) break;
      continue;
    }

    // A too-long file that could not be deleted is emptied instead, so that the
    // file never holds anything but the leading bytes of its range.
    auto file =
        OutputFile::open(path, start_over ? OutputFile::Mode::truncate : OutputFile::Mode::append);
    if (!file) co_return base::with_prefix("dosya acilamadi", file.error());

    while (held < length) {
      auto chunk = co_await response->next_chunk();
      if (!chunk) {
        last_error = "indirme koptu: " + chunk.error();
        break;
      }
      if (!chunk.value()) break;  // ended early without an error: try again
      const std::string& bytes = *chunk.value();
      const std::uint64_t take = std::min<std::uint64_t>(bytes.size(), length - held);
      if (auto written = file->write_all(std::string_view(bytes).substr(0, take)); !written) {
        co_return base::with_prefix("diske yazilamadi (yer yetmiyor olabilir)", written.error());
      }
      held += take;
      co_await on_chunk_downloaded(state, take);
    }
    file->close();
    if (held == length) co_return base::Result<void>{};
  }
  co_return base::err(last_error.empty() ? "indirme tamamlanamadi" : last_error);
}

asio::awaitable<base::Result<void>> download_parts(std::shared_ptr<HttpClient> client,
                                                   std::string url, std::filesystem::path root,
                                                   std::vector<PartRange> ranges,
                                                   std::shared_ptr<SharedDownloadState> state,
                                                   RetrySchedule retries) {
  if (ranges.empty()) co_return base::Result<void>{};
  std::vector<asio::awaitable<base::Result<PartDone>>> parts;
  parts.reserve(ranges.size());
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    parts.push_back(part_job(client, url, part_file_path(root, i), ranges[i], state, retries));
  }
  // All parts at once: split_into_parts makes at most six.
  auto joined = co_await base::run_bounded(std::move(parts), ranges.size());
  if (!joined) co_return std::move(joined).take_error();
  co_return base::Result<void>{};
}

}  // namespace core
