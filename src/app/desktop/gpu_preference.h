// The GPU preference: while it is on (the default), the web view's processes run on the
// discrete GPU. "gpu-tercihi.json" keeps the player's choice and is its only place.
//
// Linux chooses a GPU per process start, through the environment (gpu_environment.h). At
// start-up, before any web process exists and before other threads run, this process sets the
// variables for itself; the web processes inherit them. Every program started for the player
// (the browser of a game link, the next copy of this program, an installer) starts without
// them (base/child_environment.h). A change made while the program runs is stored and takes
// effect at the next start: the environment cannot safely change once threads run.
#pragma once

#include "app/desktop/gpu_environment.h"
#include "app/desktop/gpu_settings.h"

namespace app {

// Start-up: brings the setting file up to date (written when missing; an earlier build's list
// of per-executable values, and the file those values were kept in, are dropped) and, while
// the preference is on, sets the discrete GPU's variables. Reports nothing: start-up goes on
// whatever happens. Call before any other thread exists.
void apply_gpu_preference();
void apply_gpu_preference(const GpuEnvironmentSource& source);

// The body of "gpu_tercihi_ayarla": stores the choice for the next start.
void gpu_tercihi_ayarla(bool acik);

}  // namespace app
