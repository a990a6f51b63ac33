// Texts of operating-system errors as they appear inside the messages the page shows. The
// formatting lives in the base layer, beside the file helpers that produce such errors.
#pragma once

#include "base/file_io.h"

namespace core {

using base::io_error_text;

}  // namespace core
