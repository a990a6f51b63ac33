// The order of semantic versions, by which the shell decides whether an offer is newer.
#pragma once

#include <string_view>

#include "base/result.h"

namespace core {

// Semantic-version precedence: negative, 0 or positive as a is lower, equal or higher than b.
// Build metadata is ignored; a pre-release is lower than its release. Error on a malformed text.
base::Result<int> compare_versions(std::string_view a, std::string_view b);

}  // namespace core
