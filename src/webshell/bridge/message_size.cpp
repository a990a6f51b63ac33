/*
 * Builds the size rejection from the two counts alone, without needing the message's text.
 */
#include "webshell/bridge/message_size.h"

namespace webshell {

std::string message_too_large_text(std::size_t length, std::size_t limit) {
  return "message too large: " + std::to_string(length) + " characters, at most " +
         std::to_string(limit);
}

}  // namespace webshell
