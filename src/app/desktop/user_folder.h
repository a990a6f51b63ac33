// The program's own subfolder "Quillmarrow" in the user's Pictures and Videos folders, and the
// whole-file write of the files saved there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "webshell/user_dirs.h"

namespace app {

using UserFolder = webshell::MediaDir;

inline constexpr const char* user_subfolder = "Quillmarrow";

// Creates <folder of the kind>/Quillmarrow with its missing parents (an existing one is used
// as it is) and answers it. Failures: "klasor bulunamadi: {}" and "klasor acilamadi: {}".
base::Result<std::filesystem::path> make_quillmarrow_folder(UserFolder kind);

// Creates or truncates `path` and writes all of `bytes`; on failure "yazilamadi: {}" with the
// I/O error text. A partly written file is left in place.
base::Result<void> write_whole_file(const std::filesystem::path& path,
                                    const std::vector<std::uint8_t>& bytes);

// A path as text for the page: always valid UTF-8, bytes that are not replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace app
