// The downloaded part files of the package read as one stream of bytes, in range order, with
// no joined copy on disk: the hash of the package is taken over them where they lie, and the
// zip reader reads its archive through them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <zip.h>

#include "base/file_io.h"
#include "base/result.h"

namespace core {

// The files opened once, read with pread, so any number of readers on any threads can share
// one PartStream (each keeps its own position). The files must not change while it lives.
class PartStream {
 public:
  // Opens `files` in order; "parca acilamadi: {}" when one cannot be opened or measured.
  static base::Result<std::shared_ptr<PartStream>> open(
      const std::vector<std::filesystem::path>& files);

  std::uint64_t size() const { return size_; }
  // Reads up to `length` bytes at `offset` of the joined stream; the count read (0 at the
  // end), or -1 with errno set.
  std::int64_t read_at(std::uint64_t offset, char* buffer, std::size_t length) const;

  struct Digest {
    std::uint64_t bytes = 0;
    std::string sha256;  // lower-case hex
  };
  // SHA-256 of the whole stream, read in 1 MiB chunks; "parca okunamadi: {}" on a read error.
  base::Result<Digest> hash() const;

  // A libzip source over the stream, with a position of its own; the source keeps the
  // stream alive. Null (with `error` filled) when libzip cannot make it.
  zip_source_t* zip_source(zip_error_t* error) const;

 private:
  struct Part {
    base::UniqueFd fd;
    std::uint64_t start = 0;  // offset of its first byte in the stream
    std::uint64_t size = 0;
  };
  std::vector<Part> parts_;
  std::uint64_t size_ = 0;
  std::weak_ptr<const PartStream> self_;
};

}  // namespace core
