// Small POSIX file helpers shared by every layer: an owned descriptor, a write that
// finishes, a whole-file read with a size cap, the text of an OS error, and the flushes
// that make renamed files survive a power cut.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/result.h"

namespace base {

// The system message followed by the OS error number: "No such file or directory (os error 2)".
std::string io_error_text(const std::error_code& error);
// The same for an errno value, taken right after the failing call.
std::string io_error_text(int errno_value);

// An owned file descriptor (or socket); closed when it goes. -1 holds nothing.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor over; this holds nothing afterwards.
  int release() { return std::exchange(fd_, -1); }
  // Closes, ignoring the close's error.
  void reset();
  // Closes now and answers the close's errno (0 on success, also when nothing was held): a
  // delayed write error of the file system surfaces here, and a file whose close failed
  // must not count as written.
  int close_now();

 private:
  int fd_;
};

// Writes all of `bytes` to `fd`, going on after short writes and EINTR. 0, or the errno of
// the write that failed.
int write_all(int fd, std::string_view bytes);

// The whole content of the regular file at `path`, read through one descriptor. Fails with
// the I/O error text: of the open (a missing file), EISDIR's for a folder, EINVAL's for any
// other kind (a FIFO would block the reader), or EFBIG's when the file holds more than `max_bytes`,
// so that a file grown by accident or on purpose never takes all of memory.
Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes);

// Writes `bytes` as the whole content of `path` (created or truncated, mode 0644) and closes
// it; with `flush`, the bytes reach the disk before it answers. Fails with the I/O error text.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                              bool flush = false);

// Flushes the folder's own entries (names created, renamed or removed in it) to the disk.
Result<void> sync_folder(const std::filesystem::path& folder);

// Flushes every written byte of the file system that holds `path` (syncfs): one call for a
// whole tree of new files, where an fsync per file would wait on the disk once per file.
Result<void> sync_file_system(const std::filesystem::path& path);

}  // namespace base
