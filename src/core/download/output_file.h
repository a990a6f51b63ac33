// A file descriptor opened for the downloads' writes, closed when it goes.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/file_io.h"

namespace core {

class OutputFile {
 public:
  enum class Mode {
    append,    // create if missing; existing bytes stay, writes go to the end
    truncate,  // create if missing; existing bytes are thrown away
  };

  // Opens `path`; when that fails, the object holds nothing and open_error() tells why.
  OutputFile(const std::filesystem::path& path, Mode mode);

  bool is_open() const { return static_cast<bool>(fd_); }
  // The errno of the failed open; 0 when it opened.
  int open_error() const { return open_error_; }
  // Writes all of `bytes`: 0, or the errno of the write that failed (callers tell a full disk
  // from other failures by it, see is_out_of_room).
  int write_all(std::string_view bytes);
  void close() { fd_.reset(); }

 private:
  base::UniqueFd fd_;
  int open_error_ = 0;
};

}  // namespace core
