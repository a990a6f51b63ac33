// The settings of the shell's self-update, taken from the build settings and the manifest: the
// two release-manifest endpoints, the publisher's key, the running version and the cache folder.
#pragma once

#include "core/self_update.h"

namespace app {

core::SelfUpdateSettings self_update_settings();

}  // namespace app
