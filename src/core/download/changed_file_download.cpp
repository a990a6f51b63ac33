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

// Receives one attempt's answer for one changed file: written to the temporary file and
// hashed as it arrives, on the thread that drives the client's transfers.
class ChangedFileWriter : public BodySink {
 public:
  ChangedFileWriter(std::filesystem::path temporary, std::uint64_t size,
                    std::shared_ptr<SharedDownloadState> state)
      : temporary_(std::move(temporary)), size_(size), state_(std::move(state)) {}

  SinkStep on_head(const ResponseHead& head) override {
    const long status = head.status;
    if (status >= 400 && status <= 499) {
      content_failure_ = "depoda dosya yok: HTTP " + status_text(status);
      return SinkStep::stop_here();
    }
    if (status < 200 || status > 299) {
      refusal_ = "indirme baslamadi: HTTP " + status_text(status);
      return SinkStep::stop_here();
    }
    // Truncated: a leftover of an earlier try or run is never appended to.
    file_.emplace(temporary_, OutputFile::Mode::truncate);
    if (!file_->is_open()) {
      const int error = file_->open_error();
      local_failure_ = local_step_error(error, "dosya acilamadi: " + io_error_text(error));
      return SinkStep::stop_here();
    }
    return SinkStep::proceed();
  }

  SinkStep on_body(std::string_view bytes) override {
    if (written_ + bytes.size() > size_) {
      broken_ = true;  // that piece is not written; the rest is not read
      return SinkStep::stop_here();
    }
    if (const int error = file_->write_all(bytes); error != 0) {
      local_failure_ = local_step_error(
          error, "diske yazilamadi (yer yetmiyor olabilir): " + io_error_text(error));
      return SinkStep::stop_here();
    }
    hash_.update(bytes);
    written_ += bytes.size();
    // Changed files have no speed limit, so there is no hold to keep.
    report_progress(*state_, count_chunk(*state_, bytes.size()).count);
    return SinkStep::proceed();
  }

  void close() { file_.reset(); }
  std::uint64_t written() const { return written_; }
  bool broken() const { return broken_; }
  std::string digest() {
    auto hex = hash_.finish();
    return hex ? *hex : std::string();
  }
  const std::optional<std::string>& content_failure() const { return content_failure_; }
  const std::optional<DeltaError>& local_failure() const { return local_failure_; }
  const std::optional<std::string>& refusal() const { return refusal_; }

 private:
  std::filesystem::path temporary_;
  std::uint64_t size_;
  std::shared_ptr<SharedDownloadState> state_;
  std::optional<OutputFile> file_;
  Sha256 hash_;
  std::uint64_t written_ = 0;
  bool broken_ = false;                         // longer than its size
  std::optional<std::string> content_failure_;  // ends the job with Content
  std::optional<DeltaError> local_failure_;     // the temporary file failed; ends the job
  std::optional<std::string> refusal_;          // a status worth another try
};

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
  if (folder_error) {
    co_return local_step_error(folder_error.value(), "klasor: " + io_error_text(folder_error));
  }
  const std::filesystem::path temporary = downloading_path(job.target);

  std::string last_error;
  int corrupt_count = 0;  // tries whose body ended short or whose hash was wrong
  for (std::uint32_t attempt = 0; attempt < retries.attempts; ++attempt) {
    if (attempt > 0) co_await base::sleep_for(retries.wait_after(attempt));

    auto writer = std::make_shared<ChangedFileWriter>(temporary, job.size, job.state);
    Request request(job.url);
    const TransferOutcome outcome = co_await job.client->fetch(std::move(request), writer);
    writer->close();
    if (!outcome.head) {
      last_error = "indirme baslamadi: " + outcome.error;
      continue;
    }
    if (writer->content_failure()) co_return content_error(*writer->content_failure());
    if (writer->local_failure()) {
      // What a failed write left is deleted at once: on a full disk, those are the last bytes.
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      co_return *writer->local_failure();
    }
    if (writer->refusal()) {
      last_error = *writer->refusal();
      continue;
    }

    bool broken = writer->broken();
    if (broken) {
      last_error = "dosya boyu tutmadi";
    } else if (outcome.failed()) {
      last_error = "indirme koptu: " + outcome.error;
      broken = true;
    }
    if (!broken && writer->written() == job.size && writer->digest() == job.sha256) {
      std::error_code rename_error;
      std::filesystem::rename(temporary, job.target, rename_error);
      if (rename_error) {
        co_return local_step_error(rename_error.value(),
                                   "yerlestirilemedi: " + io_error_text(rename_error));
      }
      co_return DeltaResult<void>{};
    }

    take_back_bytes(*job.state, writer->written());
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
