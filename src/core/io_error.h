// Texts of operating-system errors as they appear inside the messages the page shows. The
// formatting lives in the base layer, beside the file helpers that produce such errors.
#pragma once

#include <cerrno>
#include <system_error>

#include "base/file_io.h"

namespace core {

using base::io_error_text;

// Whether a failed write, copy or creation ran out of room (the disk, or the user's quota),
// rather than failing for a cause that another download of the same bytes could escape.
inline bool is_out_of_room(int errno_value) {
  return errno_value == ENOSPC || errno_value == EDQUOT;
}
inline bool is_out_of_room(const std::error_code& error) { return is_out_of_room(error.value()); }

}  // namespace core
