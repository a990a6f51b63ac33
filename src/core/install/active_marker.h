// Writing the active-version marker ".etkin".
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "core/install/durable_steps.h"

namespace core {

// Name of the marker's temporary copy; renamed over ".etkin" so that a reader always sees
// either the old or the new name, never a partial one.
inline constexpr const char* active_version_temp_file = ".etkin.yeni";

// Makes `name` the whole content of root/".etkin" (no line break), through ".etkin.yeni" and
// a rename, each flushed: the marker's bytes before the rename, the rename before it answers.
// Fails with "surum yazilamadi: {I/O error}".
base::Result<void> write_active_marker(const std::filesystem::path& root, std::string_view name,
                                       DurableSteps& steps = system_steps());

}  // namespace core
