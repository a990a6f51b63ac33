#include "core/install/unpack_package.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/c_handle.h"
#include "base/file_io.h"
#include "core/game_progress.h"
#include "core/install/zip_entry_path.h"
#include "core/io_error.h"

namespace core {
namespace {

// Bytes copied per read from an entry into its file; an entry is never held whole.
constexpr std::size_t copy_chunk = 64 * 1024;
// A progress event goes out for each file entry whose index is a multiple of this.
constexpr std::uint64_t progress_every = 50;
constexpr std::size_t max_workers = 4;

using Archive = base::CHandle<zip_t, zip_discard>;
using Entry = base::CHandle<zip_file_t, zip_fclose>;

base::Error copy_failure(std::string cause) {
  return base::with_prefix("acilamadi (yer yetmiyor olabilir)", cause);
}

// Opens the archive through a reader of its own; "zip bozuk: {}" when it is none.
base::Result<Archive> open_archive(const PartStream& package) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = package.zip_source(&error);
  zip_t* archive = source == nullptr ? nullptr : zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    if (source != nullptr) zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return base::with_prefix("zip bozuk", text);
  }
  zip_error_fini(&error);
  return Archive(archive);
}

// Copies the decompressed bytes of `entry` into `fd`; the text of the first failure, if any.
base::Result<void> copy_entry(zip_file_t* entry, int fd, std::vector<char>& buffer) {
  for (;;) {
    zip_int64_t got = zip_fread(entry, buffer.data(), buffer.size());
    if (got < 0) return copy_failure(zip_error_strerror(zip_file_get_error(entry)));
    if (got == 0) return {};
    const std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
    if (int error = base::write_all(fd, chunk); error != 0) {
      return copy_failure(io_error_text(error));
    }
  }
}

base::Result<void> make_folders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return base::with_prefix("klasor", io_error_text(error));
  return {};
}

enum class Written {
  nothing,  // skipped, or a folder entry
  file,     // a file entry, now in its file
};

// Unpacks entry `i` of `archive`.
base::Result<Written> unpack_entry(zip_t* archive, std::uint64_t i,
                                   const std::filesystem::path& staging,
                                   std::vector<char>& buffer) {
  Entry entry(zip_fopen_index(archive, i, 0));
  if (!entry) return base::with_prefix("zip girdisi", zip_error_strerror(zip_get_error(archive)));

  // libzip hands out names as C strings and turns a NUL inside a stored name into a blank,
  // so the NUL rule of zip_entry_relative_path only meets names from other readers.
  const char* raw_name = zip_get_name(archive, i, ZIP_FL_ENC_GUESS);
  if (raw_name == nullptr) {
    return base::with_prefix("zip girdisi", zip_error_strerror(zip_get_error(archive)));
  }
  std::string_view name(raw_name);
  std::optional<std::filesystem::path> relative = zip_entry_relative_path(name);
  if (!relative) return Written::nothing;
  std::filesystem::path out = staging / *relative;

  if (is_zip_folder_entry(name)) {
    if (auto made = make_folders(out); !made) return std::move(made).take_error();
    return Written::nothing;
  }
  // A file name that resolves to no part ("a/..") names the staging folder itself.
  if (relative->empty()) return Written::nothing;

  if (auto made = make_folders(out.parent_path()); !made) return std::move(made).take_error();
  base::UniqueFd file(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file) return base::with_prefix("yazilamadi", io_error_text(errno));
  if (auto copied = copy_entry(entry.get(), file.get(), buffer); !copied) {
    return std::move(copied).take_error();
  }
  // Starts writing the file to disk now, without waiting: the flush before the marker then
  // finds most of the package already on its way instead of all of it at once. Only a start;
  // that flush is what makes the files safe.
  (void)::sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  // A delayed write error of the file system surfaces at the close.
  if (int close_error = file.close_now(); close_error != 0) {
    return copy_failure(io_error_text(close_error));
  }
  return Written::file;
}

// Which entries to write: for each path, as it lands in the staging folder, only the last
// entry that names it, as with a path listed twice in a file list. Two entries of one path
// written by two workers at once would leave neither's bytes. Entries whose name cannot be
// read stay planned (the worker reports the failure); names that leave the folder are skipped
// by the worker anyway.
std::vector<bool> plan_entries(zip_t* archive, std::uint64_t entries) {
  std::vector<bool> planned(entries, true);
  std::unordered_map<std::string, std::uint64_t> last;
  for (std::uint64_t i = 0; i < entries; ++i) {
    const char* name = zip_get_name(archive, i, ZIP_FL_ENC_GUESS);
    if (name == nullptr) continue;
    std::optional<std::filesystem::path> relative = zip_entry_relative_path(name);
    if (!relative) continue;
    auto [it, inserted] = last.try_emplace(relative->generic_string(), i);
    if (!inserted) {
      planned[it->second] = false;
      it->second = i;
    }
  }
  return planned;
}

// What the workers of one unpack share.
class UnpackRun {
 public:
  UnpackRun(EventSink* app, std::uint64_t entries, std::vector<bool> planned)
      : app_(app), entries_(entries), planned_(std::move(planned)), done_(entries, 0) {}

  // Whether entry `i` is to be written (see plan_entries).
  bool planned(std::uint64_t i) const { return planned_[i]; }

  // The next entry to unpack, or none when all are taken or the run failed.
  std::optional<std::uint64_t> take() {
    if (failed_.load(std::memory_order_relaxed)) return std::nullopt;
    const std::uint64_t i = next_.fetch_add(1, std::memory_order_relaxed);
    if (i >= entries_) return std::nullopt;
    return i;
  }

  // Entry `i` is done. Sends, in index order, the events of every file entry whose index is a
  // multiple of 50 once all entries up to it are done.
  void finish(std::uint64_t i, Written written) {
    std::lock_guard lock(mutex_);
    done_[i] = written == Written::file && i % progress_every == 0 ? 2 : 1;
    while (frontier_ < entries_ && done_[frontier_] != 0) {
      if (done_[frontier_] == 2) {
        emit_game_progress(app_, "aciliyor", frontier_, entries_,
                           static_cast<std::uint8_t>(frontier_ * 100 / entries_));
      }
      ++frontier_;
    }
  }

  // Keeps the failure of the lowest entry, so the text does not depend on the workers' timing.
  void fail(std::uint64_t i, base::Error error) {
    std::lock_guard lock(mutex_);
    failed_.store(true, std::memory_order_relaxed);
    if (!failure_ || i < failure_index_) {
      failure_ = std::move(error);
      failure_index_ = i;
    }
  }

  std::optional<base::Error> failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  EventSink* app_;
  const std::uint64_t entries_;
  const std::vector<bool> planned_;
  std::atomic<std::uint64_t> next_{0};
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::vector<std::uint8_t> done_;  // per entry: 0 not yet, 1 done, 2 done with an event due
  std::uint64_t frontier_ = 0;      // every entry below it is done
  std::optional<base::Error> failure_;
  std::uint64_t failure_index_ = 0;
};

void run_worker(UnpackRun& run, zip_t* archive, const std::filesystem::path& staging) {
  std::vector<char> buffer(copy_chunk);
  while (std::optional<std::uint64_t> i = run.take()) {
    if (!run.planned(*i)) {
      run.finish(*i, Written::nothing);  // a later entry writes this path
      continue;
    }
    base::Result<Written> written = unpack_entry(archive, *i, staging, buffer);
    if (!written) {
      run.fail(*i, std::move(written).take_error());
      return;
    }
    run.finish(*i, *written);
  }
}

}  // namespace

std::size_t default_unpack_workers() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, max_workers);
}

std::thread start_worker_thread(std::function<void()> work) { return std::thread(std::move(work)); }

base::Result<void> unpack_package(EventSink* app, const PartStream& package,
                                  const std::filesystem::path& staging, std::size_t workers,
                                  StartWorker start_worker) {
  emit_game_progress(app, "aciliyor", 0, 1, 0);
  base::Result<Archive> first = open_archive(package);
  if (!first) return std::move(first).take_error();
  if (auto made = make_folders(staging); !made) return made;

  const zip_int64_t count = zip_get_num_entries(first->get(), 0);
  const std::uint64_t entries = count < 0 ? 0 : static_cast<std::uint64_t>(count);
  // Each worker needs enough entries to repay its own reading of the central directory.
  workers = std::clamp<std::size_t>(std::min<std::uint64_t>(workers, entries / 16), 1, max_workers);

  std::vector<Archive> archives;
  archives.push_back(std::move(*first));
  for (std::size_t k = 1; k < workers; ++k) {
    base::Result<Archive> more = open_archive(package);
    if (!more) break;  // fewer workers then; the first reader is enough to finish
    archives.push_back(std::move(*more));
  }

  UnpackRun run(app, entries, plan_entries(archives[0].get(), entries));
  std::vector<std::thread> threads;
  for (std::size_t k = 1; k < archives.size(); ++k) {
    try {
      threads.push_back(start_worker(
          [&run, archive = archives[k].get(), &staging] { run_worker(run, archive, staging); }));
    } catch (const std::system_error&) {
      // The system has no thread to spare: the workers already started, and this one, share
      // the entries among them.
      break;
    }
  }
  run_worker(run, archives[0].get(), staging);
  for (std::thread& thread : threads) thread.join();
  if (std::optional<base::Error> failure = run.failure()) return std::move(*failure);
  return {};
}

base::Result<void> unpack_package(EventSink* app, const std::filesystem::path& package,
                                  const std::filesystem::path& staging, std::size_t workers,
                                  StartWorker start_worker) {
  auto stream = PartStream::open({package});
  if (!stream) {
    emit_game_progress(app, "aciliyor", 0, 1, 0);
    // The one file is the package itself, not a part of it.
    std::string cause = stream.error().substr(std::string_view("parca acilamadi: ").size());
    return base::with_prefix("paket acilamadi", cause);
  }
  return unpack_package(app, **stream, staging, workers, start_worker);
}

}  // namespace core
