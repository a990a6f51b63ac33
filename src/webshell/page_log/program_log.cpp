#include "webshell/page_log/program_log.h"

#include <cstdio>

#include "base/log.h"

namespace webshell {

std::string one_log_line(std::string_view text) {
  std::string line;
  line.reserve(std::min(text.size(), kMaxLogLine + 3));
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (line.size() >= kMaxLogLine) {
      // Never half a UTF-8 character before the mark.
      while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xc0) == 0x80) {
        line.pop_back();
      }
      if (!line.empty() && static_cast<unsigned char>(line.back()) >= 0xc0) line.pop_back();
      line += "...";
      return line;
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    line += byte < 0x20 || byte == 0x7f ? ' ' : text[i];
  }
  return line;
}

void write_program_log(std::string_view source, std::string_view text) {
  const std::string line = one_log_line(text);
  base::log::warn(std::string("webshell::") + std::string(source), line);
  // One call per line, so that lines of several threads never mix.
  const std::string whole = "[" + std::string(source) + "] " + line + "\n";
  std::fwrite(whole.data(), 1, whole.size(), stderr);
}

}  // namespace webshell
