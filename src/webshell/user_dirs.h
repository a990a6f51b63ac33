// The user's folders as the XDG base-directory and user-dirs conventions place them.
#pragma once

#include <filesystem>
#include <optional>

#include "base/result.h"

namespace webshell {

// $XDG_DATA_HOME when it is an absolute path, otherwise $HOME/.local/share (the home folder
// from the password database when HOME is unset). Fails only when no home folder is known.
base::Result<std::filesystem::path> user_data_dir();
// The same rule for $XDG_CONFIG_HOME (else ~/.config) and $XDG_CACHE_HOME (else ~/.cache).
base::Result<std::filesystem::path> user_config_dir();
base::Result<std::filesystem::path> user_cache_dir();

// The desktop folder of the user-dirs configuration ($XDG_CONFIG_HOME/user-dirs.dirs), or
// $HOME/Desktop when none is configured; none when neither can be formed. GLib reads the
// configuration once per process.
std::optional<std::filesystem::path> user_desktop_dir();

enum class MediaDir { pictures, videos };

// The Pictures or Videos folder of the user-dirs configuration; when none is configured,
// "Pictures" or "Videos" in the home folder. "unknown path" when no home folder is known.
base::Result<std::filesystem::path> user_media_dir(MediaDir kind);

}  // namespace webshell
