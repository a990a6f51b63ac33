// The program's version, "MAJOR.MINOR.PATCH". Defined in a translation unit of its own that
// the build compiles once per version (qm_add_app_version in src/app/CMakeLists.txt), so that
// programs of two versions share every other object: the library never holds the version.
#pragma once

#include <string_view>

namespace app {

std::string_view app_version();

}  // namespace app
