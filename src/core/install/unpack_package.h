// Unpacks the verified game package into a staging folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/result.h"
#include "core/event_sink.h"
#include "core/install/part_stream.h"

namespace core {

// Workers an unpack uses unless told otherwise: inflating, checking and writing the entries
// spread over a few threads, not so many that they fight over one disk.
std::size_t default_unpack_workers();

// Starts a worker thread running `work`; throws std::system_error when the system refuses, as
// std::thread's constructor does. start_worker_thread is the system's; tests pass one that
// refuses.
using StartWorker = std::thread (*)(std::function<void()> work);
std::thread start_worker_thread(std::function<void()> work);

// Writes every entry of the zip archive read from `package` below `staging`, streaming each
// entry into its file. Entries whose names could leave the staging folder are skipped without
// a message (see zip_entry_relative_path); of several entries that name one path, only the
// last is written. The entries are shared among `workers` threads, each with a reader of its
// own; where a thread cannot be started, the ones that were share the work. Sends "aciliyor" 0/1/0
// before it starts, then, in index order, one event for each file entry whose index is a multiple
// of 50 (index / entries / percent) once it and every entry before it are written. `app` may be
// null (no events). Any failure ends the unpack with the text of the lowest entry that failed; what
// was written stays in the staging folder.
base::Result<void> unpack_package(EventSink* app, const PartStream& package,
                                  const std::filesystem::path& staging,
                                  std::size_t workers = default_unpack_workers(),
                                  StartWorker start_worker = start_worker_thread);

// The same for a package in one file; "paket acilamadi: {}" when it cannot be opened.
base::Result<void> unpack_package(EventSink* app, const std::filesystem::path& package,
                                  const std::filesystem::path& staging,
                                  std::size_t workers = default_unpack_workers(),
                                  StartWorker start_worker = start_worker_thread);

}  // namespace core
