// Texts of operating-system errors as they appear inside the messages the page shows.
#pragma once

#include <string>
#include <system_error>

namespace core {

// The system message followed by the OS error number: "No such file or directory (os error 2)".
std::string io_error_text(const std::error_code& error);

// The same for an errno value, taken right after the failing call.
std::string io_error_text(int errno_value);

}  // namespace core
