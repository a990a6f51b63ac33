#include "app/gpu_preference.h"

namespace app {

void apply_gpu_preference() {}

}  // namespace app
