// A file descriptor opened for the downloads' writes, closed when it goes.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace core {

class OutputFile {
 public:
  enum class Mode {
    append,    // create if missing; existing bytes stay, writes go to the end
    truncate,  // create if missing; existing bytes are thrown away
  };

  // Opens `path`; the error is the I/O error text ("... (os error N)").
  static base::Result<OutputFile> open(const std::filesystem::path& path, Mode mode);

  OutputFile(OutputFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { close(); }

  // Writes all of `bytes`; the error is the I/O error text.
  base::Result<void> write_all(std::string_view bytes);
  void close();

 private:
  explicit OutputFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace core
