// Content type of an asset, chosen from the file extension of its key.
#pragma once

#include <string_view>

namespace webshell {

// "text/html" for "/index.html" and so on; "application/octet-stream" when the
// extension is unknown or missing. The extension is matched case-insensitively.
std::string_view content_type_for_key(std::string_view key);

}  // namespace webshell
