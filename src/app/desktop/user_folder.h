// The program's own subfolder "Quillmarrow" in the user's Pictures and Videos folders (opened
// and written by saved_file.h), and the paths of saved files as the page reads them.
#pragma once

#include <filesystem>
#include <string>

#include "webshell/user_dirs.h"

namespace app {

using UserFolder = webshell::MediaDir;

inline constexpr const char* user_subfolder = "Quillmarrow";

// A path as text for the page: always valid UTF-8, bytes that are not replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace app
