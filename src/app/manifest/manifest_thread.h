// Builds the application manifest on a thread of its own with an 8 MiB stack while the main
// thread waits for it.
#pragma once

#include <cstddef>
#include <functional>

#include "app/manifest/app_manifest.h"
#include "base/result.h"

namespace app {

inline constexpr std::size_t manifest_stack_bytes = 8 * 1024 * 1024;

// Runs `job` on a new thread with a stack of `stack_bytes` and joins it. Ends the process with
// exit code 101 when the thread cannot be created ("unable to create thread with 8MiB stack:
// <system error>") or when the job fails or throws.
AppManifest build_manifest_on_thread(std::function<base::Result<AppManifest>()> job,
                                     std::size_t stack_bytes = manifest_stack_bytes);

}  // namespace app
