// A file descriptor opened for the downloads' writes, closed when it goes.
#pragma once

#include <filesystem>
#include <string_view>

namespace core {

class OutputFile {
 public:
  enum class Mode {
    append,    // create if missing; existing bytes stay, writes go to the end
    truncate,  // create if missing; existing bytes are thrown away
  };

  // Opens `path`; when that fails, the object holds nothing and open_error() tells why.
  OutputFile(const std::filesystem::path& path, Mode mode);

  OutputFile(OutputFile&& other) noexcept : fd_(other.fd_), open_error_(other.open_error_) {
    other.fd_ = -1;
  }
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { close(); }

  bool is_open() const { return fd_ >= 0; }
  // The errno of the failed open; 0 when it opened.
  int open_error() const { return open_error_; }
  // Writes all of `bytes`: 0, or the errno of the write that failed (callers tell a full disk
  // from other failures by it, see is_out_of_room).
  int write_all(std::string_view bytes);
  void close();

 private:
  int fd_ = -1;
  int open_error_ = 0;
};

}  // namespace core
