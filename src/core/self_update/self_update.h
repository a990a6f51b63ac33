// The shell's self-update facility: reads the release manifest from the configured endpoints,
// compares versions, downloads the signed installer into the cache folder while hashing it,
// verifies its minisign signature and trusted comment against the publisher's key, and runs
// it in the configured mode, waiting for it to switch the installed program over. No GTK:
// the app passes the endpoints, key, running version and folders in.
//
// The steps, one file each: self_update_check (the offer), installer_download (download and
// verification), installer_run (the install), with release_manifest, installer_signature,
// install_attempt and version_order beneath them.
#pragma once

#include "core/self_update/installer_download.h"
#include "core/self_update/installer_run.h"
#include "core/self_update/release_manifest.h"
#include "core/self_update/self_update_check.h"
#include "core/self_update/settings.h"
#include "core/self_update/version_order.h"
