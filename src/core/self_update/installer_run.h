// The install step of the shell's self-update: runs a verified installer and waits for it.
//
// The installer (packaging/installer.sh) is started with the install mode's arguments and
// "--report FILE", in a session of its own, its output going to "kurulum.log" in the cache
// folder and its input closed. It switches the installed program over atomically, so an
// installer that fails or is stopped leaves the working program as it was. On success it
// writes to FILE the lines "program={path}" (the installed program, under a path that stays
// the same across versions) and "version={version}".
#pragma once

#include <filesystem>

#include "base/result.h"
#include "core/self_update/installer_download.h"
#include "core/self_update/release_manifest.h"
#include "core/self_update/settings.h"

namespace core {

// What a finished install left: the program to start now.
struct InstalledShell {
  std::filesystem::path program;
};

// Runs the installer and waits at most `settings.install_timeout` for it (blocking: call it
// on the blocking pool). The installer must end with exit code 0 and report the offered
// version and an executable program. Errors: "guncelleme baslatilamadi: {cause}" when it
// cannot be started, "guncelleme kurulamadi: {cause}" when it fails, runs too long (it is
// then killed with everything it started) or reports something else; the cause ends with the
// installer's last line of output when it wrote one.
base::Result<InstalledShell> install_self_update(const SelfUpdateSettings& settings,
                                                 const UpdateOffer& offer,
                                                 const VerifiedInstaller& installer);

}  // namespace core
