#include "core/download/changed_file_download.h"

#include <mutex>
#include <optional>
#include <system_error>

#include "base/runtime.h"
#include "core/download/output_file.h"
#include "core/http/status_text.h"
#include "core/io_error.h"
#include "core/sha256.h"

namespace core {
namespace {

std::filesystem::path downloading_path(const std::filesystem::path& target) {
  std::filesystem::path temporary = target;
  temporary += downloading_suffix;
  return temporary;
}

// The failure that ended a set of jobs, kept by the first job that fails.
struct FirstFailure {
  std::mutex mutex;
  std::optional<DeltaError> error;
};

struct FileDone {};

asio::awaitable<base::Result<FileDone>> file_job(FileJob job, RetrySchedule retries,
                                                 std::shared_ptr<FirstFailure> failure) {
  auto done = co_await download_list_file(std::move(job), retries);
  if (done) co_return FileDone{};
  {
    std::lock_guard lock(failure->mutex);
    if (!failure->error) failure->error = done.error();
  }
  co_return base::err(done.message());
}

}  // namespace

std::vector<FileJob> plan_file_jobs(const std::vector<ChangedFile>& files,
                                    std::string_view server_base, std::string_view dosya_kok,
                                    const std::filesystem::path& staging,
                                    std::shared_ptr<HttpClient> client,
                                    std::shared_ptr<SharedDownloadState> state) {
  std::vector<FileJob> jobs;
  jobs.reserve(files.size());
  for (const ChangedFile& file : files) {
    FileJob job;
    job.url = std::string(server_base) + std::string(dosya_kok) + file.sha256.substr(0, 2) + "/" +
              file.sha256;
    job.target = staging / file.path;
    job.sha256 = file.sha256;
    job.size = file.size;
    job.client = client;
    job.state = state;
    jobs.push_back(std::move(job));
  }
  return jobs;
}

asio::awaitable<DeltaResult<void>> download_list_file(FileJob job, RetrySchedule retries) {
  std::error_code folder_error;
  std::filesystem::create_directories(job.target.parent_path(), folder_error);
  if (folder_error) co_return content_error("klasor: " + io_error_text(folder_error));
  const std::filesystem::path temporary = downloading_path(job.target);

  std::string last_error;
  int corrupt_count = 0;  // tries whose body ended short or whose hash was wrong
  for (std::uint32_t attempt = 0; attempt < retries.attempts; ++attempt) {
    if (attempt > 0) co_await base::sleep_for(retries.wait_after(attempt));

    auto response = co_await job.client->get(job.url);
    if (!response) {
      last_error = "indirme baslamadi: " + response.error();
      continue;
    }
    const long status = response->status();
    if (status >= 400 && status <= 499)
      co_return content_error("depoda dosya yok: HTTP " + status_text(status));
    if (status < 200 || status > 299) {
      last_error = "indirme baslamadi: HTTP " + status_text(status);
      continue;
    }

    // Truncated: a leftover of an earlier try or run is never appended to.
    auto file = OutputFile::open(temporary, OutputFile::Mode::truncate);
    if (!file) co_return content_error("dosya acilamadi: " + file.error());

    std::uint64_t written = 0;
    Sha256 hash;
    bool broken = false;
    for (;;) {
      auto chunk = co_await response->next_chunk();
      if (!chunk) {
        last_error = "indirme koptu: " + chunk.error();
        broken = true;
        break;
      }
      if (!chunk.value()) break;
      const std::string& bytes = *chunk.value();
      if (written + bytes.size() > job.size) {
        last_error = "dosya boyu tutmadi";
        broken = true;
        break;
      }
      if (auto stored = file->write_all(bytes); !stored) {
        co_return content_error("diske yazilamadi (yer yetmiyor olabilir): " + stored.error());
      }
      hash.update(bytes);
      written += bytes.size();
      co_await on_chunk_downloaded(job.state, bytes.size());
    }
    file->close();

    if (!broken && written == job.size) {
      auto digest = hash.finish();
      if (digest && *digest == job.sha256) {
        std::error_code rename_error;
        std::filesystem::rename(temporary, job.target, rename_error);
        if (rename_error)
          co_return content_error("yerlestirilemedi: " + io_error_text(rename_error));
        co_return DeltaResult<void>{};
      }
    }

    take_back_bytes(*job.state, written);
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    if (!broken) {
      ++corrupt_count;
      last_error = "dosya bozuk indi";
      if (corrupt_count >= 2) co_return content_error("depo tutarsiz: " + job.sha256);
    }
  }
  co_return transient_error(last_error.empty() ? "indirme koptu" : last_error);
}

asio::awaitable<DeltaResult<void>> download_list_files(std::vector<FileJob> jobs,
                                                       RetrySchedule retries) {
  auto failure = std::make_shared<FirstFailure>();
  std::vector<asio::awaitable<base::Result<FileDone>>> runs;
  runs.reserve(jobs.size());
  for (FileJob& job : jobs) runs.push_back(file_job(std::move(job), retries, failure));
  auto joined = co_await base::run_bounded(std::move(runs), 6);
  if (joined) co_return DeltaResult<void>{};
  std::lock_guard lock(failure->mutex);
  if (failure->error) co_return *failure->error;
  // Ended by something other than a job's own failure (the set was cancelled).
  co_return transient_error(joined.error());
}

}  // namespace core
