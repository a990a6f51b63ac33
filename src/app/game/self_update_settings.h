// The self-updater of the shell, set up from the application manifest: the "updater" plugin
// settings give the release-manifest endpoints, the publisher's key and the install mode; the
// manifest's version is the running shell's. The downloaded installer goes to the per-user cache
// folder.
#pragma once

#include "base/result.h"
#include "core/self_update.h"
#include "webshell/config.h"

namespace app {

// Fails with "guncelleme ayarlari okunamadi: {cause}" when the "updater" settings are missing
// or malformed, or no cache folder can be named.
base::Result<core::SelfUpdateSettings> open_self_updater(const webshell::AppConfig& config);

}  // namespace app
