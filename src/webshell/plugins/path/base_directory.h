// The folders a page may name by word ("appData", "download", ...): the XDG base and user
// folders, and the application's own folders named after its identifier.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace webshell {

// The words, in the order the error text lists them.
const std::vector<std::string_view>& base_directory_names();

// The folder of `name` for the application `identifier`, or "unknown path" when this session
// has none (an XDG user folder that is not configured, no runtime folder). A word that names
// no folder is the error "unknown folder `NAME`, expected one of ...".
//   appData, appLocalData: $XDG_DATA_HOME/<identifier> (the folder the application keeps its data
//   in); appConfig: $XDG_CONFIG_HOME/<identifier>; appCache: $XDG_CACHE_HOME/<identifier>;
//   appLog: $XDG_DATA_HOME/<identifier>/logs.
base::Result<std::filesystem::path> base_directory(std::string_view name,
                                                   std::string_view identifier);

}  // namespace webshell
