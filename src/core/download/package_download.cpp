#include "core/download/package_download.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>

#include "base/runtime.h"
#include "core/download/output_file.h"
#include "core/http/status_text.h"
#include "core/io_error.h"

namespace core {
namespace {

// The first byte of a "bytes first-last/complete" Content-Range; none when it does not parse.
std::optional<std::uint64_t> content_range_first(const std::string& value) {
  constexpr std::string_view unit = "bytes ";
  if (value.compare(0, unit.size(), unit) != 0) return std::nullopt;
  const char* begin = value.data() + unit.size();
  const char* end = value.data() + value.size();
  std::uint64_t first = 0, last = 0;
  auto parsed = std::from_chars(begin, end, first);
  if (parsed.ec != std::errc() || parsed.ptr == end || *parsed.ptr != '-') return std::nullopt;
  parsed = std::from_chars(parsed.ptr + 1, end, last);
  if (parsed.ec != std::errc() || parsed.ptr == end || *parsed.ptr != '/' || last < first)
    return std::nullopt;
  return first;
}

// Receives one attempt's answer for one part and appends it to the part file.
class PartWriter : public BodySink {
 public:
  PartWriter(std::filesystem::path path, PartRange range, std::uint64_t held, bool start_over,
             std::shared_ptr<SharedDownloadState> state)
      : path_(std::move(path)),
        range_(range),
        held_(held),
        start_over_(start_over),
        state_(std::move(state)) {}

  SinkStep on_head(const ResponseHead& head) override {
    const std::uint64_t offset = range_.start + held_;
    const long status = head.status;
    if (status == 206) {
      const auto range = head.header("Content-Range");
      const auto first = range ? content_range_first(*range) : std::nullopt;
      if (!first || *first != offset) {
        // Another range than asked: nothing of it is written, and the part tries again.
        refusal_ = "indirme baslamadi: yanlis aralik: Content-Range \"" + range.value_or("") +
                   "\", istenen bytes=" + std::to_string(offset) + "-" +
                   std::to_string(range_.end - 1);
        return SinkStep::stop_here();
      }
    } else if (status >= 200 && status <= 299 && range_.start == 0 && range_.end == state_->total) {
      // The whole package from its first byte, for a package fetched as one part. What an
      // earlier answer left in the part file is dropped, so a server that ignores Range
      // cannot block every later attempt.
      if (held_ > 0) {
        take_back_bytes(*state_, held_);
        held_ = 0;
        start_over_ = true;
      }
    } else {
      refusal_ = "indirme baslamadi: HTTP " + status_text(status);
      final_ = status >= 400 && status <= 499;
      return SinkStep::stop_here();
    }
    // A too-long file that could not be deleted is emptied instead, so that the file never
    // holds anything but the leading bytes of its range.
    file_.emplace(path_, start_over_ ? OutputFile::Mode::truncate : OutputFile::Mode::append);
    if (!file_->is_open()) {
      note_out_of_room(file_->open_error());
      local_failure_ = "dosya acilamadi: " + io_error_text(file_->open_error());
      return SinkStep::stop_here();
    }
    return SinkStep::proceed();
  }

  SinkStep on_body(std::string_view bytes) override {
    const std::uint64_t take = std::min<std::uint64_t>(bytes.size(), range_.length() - held_);
    if (const int error = file_->write_all(bytes.substr(0, take)); error != 0) {
      note_out_of_room(error);
      local_failure_ = "diske yazilamadi (yer yetmiyor olabilir): " + io_error_text(error);
      return SinkStep::stop_here();
    }
    held_ += take;
    const ChunkCount counted = count_chunk(*state_, take);
    SinkStep step;
    step.hold = counted.hold;
    if (counted.hold > std::chrono::nanoseconds::zero())
      pending_report_ = counted.count;  // sent when the hold is over
    else
      report_progress(*state_, counted.count);
    // The rest of the answer is not read once the part is complete.
    step.stop = held_ == range_.length();
    return step;
  }

  void on_hold_end() override {
    if (pending_report_) report_progress(*state_, *pending_report_);
    pending_report_.reset();
  }

  void close() { file_.reset(); }
  std::uint64_t held() const { return held_; }
  // Tells the install that the disk is full, so it gives back what this phase wrote.
  void note_out_of_room(int error) {
    if (is_out_of_room(error)) state_->out_of_room.store(true, std::memory_order_relaxed);
  }
  const std::optional<std::string>& refusal() const { return refusal_; }
  bool refusal_is_final() const { return final_; }
  const std::optional<std::string>& local_failure() const { return local_failure_; }

 private:
  std::filesystem::path path_;
  PartRange range_;
  std::uint64_t held_;
  bool start_over_;
  std::shared_ptr<SharedDownloadState> state_;
  std::optional<OutputFile> file_;
  std::optional<std::uint64_t> pending_report_;
  std::optional<std::string> refusal_;        // the answer was not taken; try again
  bool final_ = false;                        // ... unless this is set (a 4xx)
  std::optional<std::string> local_failure_;  // the part file failed; the part ends
};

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
  // count_part_bytes counted a too-long part file as its whole range: that is taken back
  // once, however often the file outlives a failed delete.
  bool too_long_taken_back = false;

  for (std::uint32_t attempt = 0; attempt < retries.attempts; ++attempt) {
    if (attempt > 0) co_await base::sleep_for(retries.wait_after(attempt));

    std::error_code size_error;
    std::uint64_t held = std::filesystem::file_size(path, size_error);
    if (size_error) held = 0;
    bool start_over = false;
    if (held > length) {
      // Not the leading bytes of this range: throw it away.
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      if (!too_long_taken_back) take_back_bytes(*state, length);
      too_long_taken_back = true;
      held = 0;
      start_over = true;
    }
    if (held == length) co_return base::Result<void>{};

    const std::uint64_t offset = range.start + held;
    std::vector<Header> headers;
    headers.push_back(
        {"Range", "bytes=" + std::to_string(offset) + "-" + std::to_string(range.end - 1)});
    Request request(url, std::move(headers));
    auto writer = std::make_shared<PartWriter>(path, range, held, start_over, state);
    const TransferOutcome outcome = co_await client->fetch(std::move(request), writer);
    writer->close();

    if (!outcome.head) {
      last_error = "indirme baslamadi: " + outcome.error;
      continue;
    }
    if (writer->local_failure()) co_return base::err(*writer->local_failure());
    if (writer->refusal()) {
      last_error = *writer->refusal();
      if (writer->refusal_is_final()) break;
      continue;
    }
    if (writer->held() == length) co_return base::Result<void>{};
    // Ended early; without an error the last text stays as it was.
    if (outcome.failed()) last_error = "indirme koptu: " + outcome.error;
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
