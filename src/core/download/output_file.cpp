/*
 * Opens the download's file in the constructor, keeping the descriptor or the errno, and sends
 * later writes to that descriptor.
 */
#include "core/download/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_io.h"

namespace core {

OutputFile::OutputFile(const std::filesystem::path& path, Mode mode) {
  // O_CLOEXEC keeps the descriptor from leaking into programs started by exec.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == Mode::append ? O_APPEND : O_TRUNC);
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) open_error_ = errno;  // read before anything else can change errno
  fd_ = base::UniqueFd(fd);
}

// Call only after is_open() returned true.
int OutputFile::write_all(std::string_view bytes) { return base::write_all(fd_.get(), bytes); }

}  // namespace core
