#include "app/manifest/app_version.h"

#ifndef QM_APP_VERSION
#error "QM_APP_VERSION must name the program's version"
#endif

namespace app {

namespace {

// The version once more as a tag that a release script finds in the executable's bytes: what
// it signs and offers is then the version the program itself reports. Kept by the linker even
// though nothing reads it.
[[gnu::used]] constexpr char version_tag[] = "quillmarrow-surum=" QM_APP_VERSION;

}  // namespace

std::string_view app_version() {
  // Reading the tag keeps it alive on compilers that drop unused constants anyway.
  return std::string_view(version_tag).substr(sizeof "quillmarrow-surum=" - 1);
}

}  // namespace app
