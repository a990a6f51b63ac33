#include "core/io_error.h"

#include <cstring>

namespace core {

std::string io_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

std::string io_error_text(int errno_value) {
  return io_error_text(std::error_code(errno_value, std::generic_category()));
}

}  // namespace core
