// Unpacks the verified game package into a staging folder.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "core/event_sink.h"

namespace core {

// Writes every entry of the zip archive `package` below `staging`, by index, streaming each
// entry into its file. Entries whose names could leave the staging folder are skipped without
// a message (see zip_entry_relative_path). Sends "aciliyor" 0/1/0 before it starts, then
// after each file entry whose index is a multiple of 50 (index / entries / percent).
// `app` may be null (no events). Any failure ends the unpack; what was written stays in the staging
// folder.
base::Result<void> unpack_package(EventSink* app, const std::filesystem::path& package,
                                  const std::filesystem::path& staging);

}  // namespace core
