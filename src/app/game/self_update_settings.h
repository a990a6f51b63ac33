// The self-updater of the shell, set up from the application manifest: the "updater" plugin
// settings give the release-manifest endpoints, the publisher's key and the install mode; the
// manifest's version is the running shell's and its identifier the product that installer
// signatures must name. The downloaded installer goes to the per-user cache folder, the record
// of the last install attempt to the per-user data folder.
#pragma once

#include "base/result.h"
#include "core/self_update/self_update.h"
#include "webshell/config.h"

namespace app {

// Fails with "guncelleme ayarlari okunamadi: {cause}" when the "updater" settings are missing
// or malformed, or no cache folder can be named.
base::Result<core::SelfUpdateSettings> open_self_updater(const webshell::AppConfig& config);

}  // namespace app
