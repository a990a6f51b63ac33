#include "app/gpu_preference.h"

namespace app {

// WebKitGTK chooses its GPU itself on this platform; there is no per-executable preference to
// write yet, so applying it changes nothing.
void apply_gpu_preference() {}

}  // namespace app
