// A GInputStream over a part of an open file. It reads with pread and is not pollable, so
// GLib runs its asynchronous reads (the ones WebKit makes) on its worker threads: the file is
// read off the main thread, one buffer at a time.
#pragma once

#include <cstdint>

#include "base/file_io.h"

typedef struct _GInputStream GInputStream;

namespace webshell {

// Owns `fd` (closed with the stream) and yields bytes first..first+length-1.
GInputStream* file_range_stream_new(base::UniqueFd fd, std::uint64_t first, std::uint64_t length);

}  // namespace webshell
