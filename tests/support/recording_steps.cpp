/*
 * Puts a counting and recording layer over the DurableSteps file operations, so that a test can
 * cut, refuse or replay them. Each operation first passes before_call, which numbers it and may
 * end the process there; then comes the refusal or the DurableSteps call, and last record, which
 * adds the outcome to the list in memory and to the trace. The mutex guards the counter and that
 * list, while trace lines are written outside it. TracingSink adds progress events to the same
 * trace, and read_trace turns the file back into words, even after the writing process was killed.
 */
#include "support/recording_steps.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace install_test {
namespace {

// Gives the symbolic name, such as "EBUSY". A value that is no errno has none and stays a number,
// so the -1 used for a failed Result reads "-1".
std::string error_name(int error) {
  const char* name = ::strerrorname_np(error);
  return name != nullptr ? name : std::to_string(error);
}

// SIGKILL lets no destructor or exit handler run, as in a real crash. The loop keeps the promise
// not to return.
[[noreturn]] void kill_self() {
  ::kill(::getpid(), SIGKILL);
  for (;;) ::pause();
}

// Deletes half of the files below `tree`, those that make a version count as installed last.
void delete_part_of(const std::filesystem::path& tree) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(tree, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file(error)) files.push_back(it->path());
  }
  auto decisive = [](const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    return name == ".etkin" || name == ".etkin.yeni" || name == "index.html";
  };
  // Sorting makes the cut repeatable, since directory order is unspecified; the stable partition
  // keeps that order within both groups. Of five files, two of them decisive, 5 / 2 = 2 go, both
  // ordinary ones. A single file stays, and a tree that cannot be read yields no files to delete.
  std::sort(files.begin(), files.end());
  std::stable_partition(files.begin(), files.end(), [&](const auto& f) { return !decisive(f); });
  for (std::size_t i = 0; i < files.size() / 2; ++i) std::filesystem::remove(files[i], error);
}

long long now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

RecordingSteps::RecordingSteps(Options options) : options_(std::move(options)) {
  if (!options_.trace_file.empty()) {
    trace_ = base::UniqueFd(
        ::open(options_.trace_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  }
}

// Works on the text of the paths alone, so it also serves for paths that a rename or removal has
// just taken away. With base "/t", "/t/oyun/2.0" becomes "oyun/2.0".
std::string RecordingSteps::relative(const std::filesystem::path& path) const {
  if (options_.base.empty()) return path.string();
  return path.lexically_relative(options_.base).string();
}

void RecordingSteps::note(std::string_view line) {
  if (!trace_) return;
  std::string text(line);
  text += " " + std::to_string(now_us()) + "\n";
  (void)base::write_all(trace_.get(), text);
}

// Must run before the operation has any effect: with `kill_at` 2, calls 0 and 1 are complete and
// the third never starts. Only remove_tree passes a tree, as only it is left half done. The kill
// line is written before the signal, because nothing runs after it.
void RecordingSteps::before_call(const std::filesystem::path* tree) {
  int call = 0;
  {
    std::lock_guard lock(mutex_);
    call = calls_++;
  }
  if (!options_.kill_at || call != *options_.kill_at) return;
  if (tree != nullptr) delete_part_of(*tree);
  note("kill " + std::to_string(call));
  kill_self();
}

void RecordingSteps::record(std::string line, int error) {
  if (error != 0) line += " -> " + error_name(error);
  // The trace takes its copy before the line is moved into the list.
  note(line);
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
}

base::Result<void> RecordingSteps::sync_file_system(const std::filesystem::path& path) {
  before_call(nullptr);
  base::Result<void> result = options_.refuse_file_system_sync
                                  ? base::Result<void>(base::err("Input/output error (os error 5)"))
                                  : DurableSteps::sync_file_system(path);
  // A refused call is recorded with EIO, a real failure with -1.
  record("syncfs " + relative(path), result ? 0 : (options_.refuse_file_system_sync ? EIO : -1));
  return result;
}

base::Result<void> RecordingSteps::sync_folder(const std::filesystem::path& folder) {
  before_call(nullptr);
  base::Result<void> result = DurableSteps::sync_folder(folder);
  record("sync " + relative(folder), result ? 0 : -1);
  return result;
}

int RecordingSteps::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  before_call(nullptr);
  std::error_code ignored;
  // Looked up before the rename, while `from` still exists. symlink_status does not follow links,
  // so a link to a folder is not refused.
  const bool folder = std::filesystem::is_directory(std::filesystem::symlink_status(from, ignored));
  const int error =
      options_.refuse_folder_rename && folder ? EBUSY : DurableSteps::rename(from, to);
  record("rename " + relative(from) + " " + relative(to), error);
  return error;
}

int RecordingSteps::exchange(const std::filesystem::path& a, const std::filesystem::path& b) {
  before_call(nullptr);
  const int error = options_.refuse_exchange ? EINVAL : DurableSteps::exchange(a, b);
  record("exchange " + relative(a) + " " + relative(b), error);
  return error;
}

base::Result<void> RecordingSteps::write_file_synced(const std::filesystem::path& path,
                                                     std::string_view bytes) {
  before_call(nullptr);
  base::Result<void> result = DurableSteps::write_file_synced(path, bytes);
  record("write " + relative(path) + " " + std::string(bytes), result ? 0 : -1);
  return result;
}

int RecordingSteps::remove_file(const std::filesystem::path& path) {
  before_call(nullptr);
  const int error = DurableSteps::remove_file(path);
  record("remove " + relative(path), error);
  return error;
}

int RecordingSteps::remove_tree(const std::filesystem::path& path) {
  before_call(&path);
  const int error = DurableSteps::remove_tree(path);
  record("remove_tree " + relative(path), error);
  return error;
}

// Not counted for `kill_at`. The line is written before the callback runs, so it is in the trace
// even if the callback ends the process.
void RecordingSteps::checkpoint(std::string_view name) {
  note("checkpoint " + std::string(name));
  if (options_.on_checkpoint) options_.on_checkpoint(name);
}

std::vector<std::string> RecordingSteps::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

void TracingSink::emit(std::string_view event, std::string_view payload_json) {
  if (event != "oyun-ilerleme") return;
  // Parsing without exceptions makes malformed JSON a discarded value, which is dropped. Missing
  // keys are noted as an empty word or 0.
  const auto payload = nlohmann::json::parse(payload_json, nullptr, false);
  if (payload.is_discarded()) return;
  steps_.note("olay " + payload.value("asama", std::string()) + " " +
              std::to_string(payload.value("inen", 0ull)) + " " +
              std::to_string(payload.value("toplam", 0ull)));
}

// A missing file gives an empty result. "rename a b -> EBUSY 71" becomes six words, so a failure
// shifts the time stamp by two places.
std::vector<std::vector<std::string>> read_trace(const std::filesystem::path& trace_file) {
  std::vector<std::vector<std::string>> lines;
  std::ifstream in(trace_file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> split;
    for (std::string word; words >> word;) split.push_back(word);
    if (!split.empty()) lines.push_back(std::move(split));
  }
  return lines;
}

}  // namespace install_test
