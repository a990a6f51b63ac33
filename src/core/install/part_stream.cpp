/*
 * Lays several files end to end and serves the result by offset, both to a hasher and to libzip.
 * Opening measures each file and gives it the next start offset, so the parts are sorted and leave
 * no gaps. Hashing and the libzip callback both go through the same positioned read, and each
 * caller brings its own offset, so reading changes nothing in the stream.
 */
#include "core/install/part_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/sha256.h"

namespace core {
namespace {

constexpr std::size_t hash_chunk = 1024 * 1024;

// One reader's state: the stream it reads and where it stands.
struct SourceState {
  std::shared_ptr<const PartStream> stream;
  std::uint64_t position = 0;
  zip_error_t error;
};

zip_int64_t source_callback(void* user, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
  auto* state = static_cast<SourceState*>(user);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      state->position = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const std::int64_t got = state->stream->read_at(state->position, static_cast<char*>(data),
                                                      static_cast<std::size_t>(length));
      if (got < 0) {
        // Relies on errno still being that of the failed read. The position has not moved.
        zip_error_set(&state->error, ZIP_ER_READ, errno);
        return -1;
      }
      state->position += static_cast<std::uint64_t>(got);
      return got;
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = state->stream->size();
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&state->error, data, length);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&state->error);
      // The last command libzip sends for a source; deleting the state also drops its hold on the
      // stream.
      delete state;
      return 0;
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t target = zip_source_seek_compute_offset(
          state->position, state->stream->size(), data, length, &state->error);
      // The offset helper has already filled the state's error.
      if (target < 0) return -1;
      state->position = static_cast<std::uint64_t>(target);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(state->position);
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
          ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
    default:
      zip_error_set(&state->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

base::Result<std::shared_ptr<PartStream>> PartStream::open(
    const std::vector<std::filesystem::path>& files) {
  auto stream = std::make_shared<PartStream>();
  // Weak, because a shared pointer to itself would keep the stream alive forever.
  stream->self_ = stream;
  for (const std::filesystem::path& file : files) {
    Part part;
    part.fd = base::UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!part.fd) return base::with_prefix("parca acilamadi", base::io_error_text(errno));
    struct stat info {};
    if (::fstat(part.fd.get(), &info) != 0) {
      return base::with_prefix("parca acilamadi", base::io_error_text(errno));
    }
    // Files of 100, 0 and 50 bytes start at 0, 100 and 100, and the total is 150.
    part.start = stream->size_;
    part.size = static_cast<std::uint64_t>(info.st_size);
    stream->size_ += part.size;
    stream->parts_.push_back(std::move(part));
  }
  return stream;
}

std::int64_t PartStream::read_at(std::uint64_t offset, char* buffer, std::size_t length) const {
  // The part that holds `offset`: the last whose start is not past it.
  auto it = std::upper_bound(parts_.begin(), parts_.end(), offset,
                             [](std::uint64_t at, const Part& part) { return at < part.start; });
  std::size_t done = 0;
  // With no parts there is nothing to step back to, the loop does not run and the result is 0.
  if (it != parts_.begin()) --it;
  for (; it != parts_.end() && done < length; ++it) {
    const std::uint64_t at = offset + done;
    if (at >= it->start + it->size) continue;  // an empty part, or the end of this one
    // With parts of 100 and 50 bytes, 30 bytes at offset 90 become 10 from the first part, then 20
    // from the start of the second.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(length - done, it->start + it->size - at));
    ssize_t got = 0;
    do {
      got = ::pread(it->fd.get(), buffer + done, want, static_cast<off_t>(at - it->start));
    } while (got < 0 && errno == EINTR);
    // An error in a later part discards the count already read from earlier ones.
    if (got < 0) return -1;
    done += static_cast<std::size_t>(got);
    // A part file shorter than measured (changed under us) reads as the end of the stream.
    if (static_cast<std::size_t>(got) < want) break;
  }
  return static_cast<std::int64_t>(done);
}

base::Result<PartStream::Digest> PartStream::hash() const {
  std::vector<char> buffer(hash_chunk);
  Sha256 sha;
  Digest digest;
  for (;;) {
    // The running byte count doubles as the next offset, so it must grow by exactly what was
    // hashed.
    const std::int64_t got = read_at(digest.bytes, buffer.data(), buffer.size());
    if (got < 0) return base::with_prefix("parca okunamadi", base::io_error_text(errno));
    if (got == 0) break;
    sha.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    digest.bytes += static_cast<std::uint64_t>(got);
  }
  auto hex = sha.finish();
  if (!hex) return std::move(hex).take_error();
  digest.sha256 = std::move(*hex);
  return digest;
}

zip_source_t* PartStream::zip_source(zip_error_t* error) const {
  // Locking the weak pointer gives the source a share in the stream's ownership.
  auto* state = new SourceState{self_.lock(), 0, {}};
  zip_error_init(&state->error);
  zip_source_t* source = zip_source_function_create(source_callback, state, error);
  // On failure libzip has not taken over the state and will send no free command, so it is
  // released here.
  if (source == nullptr) {
    zip_error_fini(&state->error);
    delete state;
  }
  return source;
}

}  // namespace core
