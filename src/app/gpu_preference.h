// The GPU preference for the web view's processes, applied before any web view exists.
#pragma once

namespace app {

// Applies the stored preference. Reports nothing: start-up goes on whatever happens.
void apply_gpu_preference();

}  // namespace app
