// A DurableSteps for the crash-safety tests: makes the system's calls, records each as one
// line ("rename oyun/2.0.aciliyor oyun/2.0", a failure followed by " -> EINVAL"), and can
// refuse a call the way a file system without it does, or end the process with SIGKILL at a
// chosen call. Lines can also go to a trace file, written line by line with one write each, so
// that they outlive a SIGKILL; the file also takes the checkpoints, the lines of note() and the
// progress events of a TracingSink, each line ending with the time of the monotonic clock in
// microseconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.h"
#include "core/event_sink.h"
#include "core/install/durable_steps.h"

namespace install_test {

class RecordingSteps : public core::DurableSteps {
 public:
  struct Options {
    std::filesystem::path base;  // paths in the lines are relative to it
    // When call number `kill_at` (counted from 0) is about to run, the process ends with
    // SIGKILL. A remove_tree is first carried out in part: half of the files of its tree go,
    // the ones that make a version count as installed (".etkin", "index.html") last of all,
    // the worst order a real deletion could take.
    std::optional<int> kill_at;
    bool refuse_exchange = false;          // exchange answers EINVAL, as on vfat
    bool refuse_folder_rename = false;     // renaming a folder answers EBUSY, as for a mount point
    bool refuse_file_system_sync = false;  // sync_file_system answers EIO
    std::filesystem::path trace_file;      // none: lines are only kept in memory
    std::function<void(std::string_view)> on_checkpoint;
  };

  explicit RecordingSteps(Options options);

  base::Result<void> sync_file_system(const std::filesystem::path& path) override;
  base::Result<void> sync_folder(const std::filesystem::path& folder) override;
  int rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  int exchange(const std::filesystem::path& a, const std::filesystem::path& b) override;
  base::Result<void> write_file_synced(const std::filesystem::path& path,
                                       std::string_view bytes) override;
  int remove_file(const std::filesystem::path& path) override;
  int remove_tree(const std::filesystem::path& path) override;
  void checkpoint(std::string_view name) override;

  // The durable calls so far, in order (checkpoints not included).
  std::vector<std::string> lines() const;
  // Appends a line of the caller's own to the trace file.
  void note(std::string_view line);

 private:
  // Counts the call and ends the process when it is the one to be cut.
  void before_call(const std::filesystem::path* tree);
  void record(std::string line, int error);
  std::string relative(const std::filesystem::path& path) const;

  Options options_;
  base::UniqueFd trace_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  int calls_ = 0;
};

// An event sink that notes every "oyun-ilerleme" event in the trace as "olay ASAMA INEN TOPLAM".
class TracingSink : public core::EventSink {
 public:
  explicit TracingSink(RecordingSteps& steps) : steps_(steps) {}
  void emit(std::string_view event, std::string_view payload_json) override;

 private:
  RecordingSteps& steps_;
};

// The lines of a trace file, each split into its words (the time stamp is the last word).
std::vector<std::vector<std::string>> read_trace(const std::filesystem::path& trace_file);

}  // namespace install_test
