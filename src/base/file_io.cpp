/*
 * Reads and writes whole files through owned descriptors and turns errno values into error
 * results. Each function that opens a path holds the descriptor in a UniqueFd, so every early
 * return closes it. Writing goes through write_all, then an optional fsync, then a checked close;
 * the two sync functions flush folder entries or a whole file system separately.
 */
#include "base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace base {
namespace {

constexpr std::size_t read_chunk = 64 * 1024;

Error errno_error(int errno_value) { return err(io_error_text(errno_value)); }

}  // namespace

std::string io_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

std::string io_error_text(int errno_value) {
  return io_error_text(std::error_code(errno_value, std::generic_category()));
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int UniqueFd::close_now() {
  if (fd_ < 0) return 0;
  // The descriptor is given up before close runs, so the destructor cannot close the same number
  // again, even when this close fails.
  return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // After a short write only the rest is tried again: 4 of 10 bytes written leaves 6 for the
    // next round.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return errno_error(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return errno_error(errno);
  if (S_ISDIR(info.st_mode)) return errno_error(EISDIR);
  if (!S_ISREG(info.st_mode)) return errno_error(EINVAL);
  std::string bytes;
  if (info.st_size > 0) {
    // A hint only: the file may grow or shrink while it is read.
    bytes.reserve(std::min<std::size_t>(static_cast<std::size_t>(info.st_size), max_bytes));
  }
  for (;;) {
    // One byte past the cap is read, to tell a file of exactly `max_bytes` from a larger one.
    const std::size_t room = max_bytes - bytes.size() + 1;
    // With max_bytes 100 and 100 bytes already read, room is 1: one more byte makes 101 and fails
    // with EFBIG, while end of file returns the 100.
    const std::size_t want = std::min(read_chunk, room);
    const std::size_t old_size = bytes.size();
    bytes.resize(old_size + want);
    const ssize_t got = ::read(fd.get(), bytes.data() + old_size, want);
    if (got < 0) {
      bytes.resize(old_size);
      if (errno == EINTR) continue;
      return errno_error(errno);
    }
    // The buffer was grown by want before the read, so it is cut back to what arrived; at end of
    // file this removes the whole extra part.
    bytes.resize(old_size + static_cast<std::size_t>(got));
    if (got == 0) return bytes;
    if (bytes.size() > max_bytes) return errno_error(EFBIG);
  }
}

Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                              bool flush) {
  // The old content is gone once this open succeeds, so a failure further down leaves an empty or
  // partial file at path.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return errno_error(errno);
  if (int error = write_all(fd.get(), bytes); error != 0) return errno_error(error);
  if (flush && ::fsync(fd.get()) != 0) return errno_error(errno);
  if (int error = fd.close_now(); error != 0) return errno_error(error);
  return {};
}

Result<void> sync_folder(const std::filesystem::path& folder) {
  // O_DIRECTORY makes the open fail for anything but a folder; a read-only descriptor is enough
  // for fsync.
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return errno_error(errno);
  if (::fsync(fd.get()) != 0) return errno_error(errno);
  return {};
}

Result<void> sync_file_system(const std::filesystem::path& path) {
  // The descriptor only selects the file system, so path may name a file or a folder on it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errno_error(errno);
  if (::syncfs(fd.get()) != 0) return errno_error(errno);
  return {};
}

}  // namespace base
