// Lines for the program's log, which is its standard error: what a player can send along when a
// game does not work. Each line goes to the logging facade too, where tests read it.
#pragma once

#include <string>
#include <string_view>

namespace webshell {

// Writes "[<source>] <text>" as one line: control characters in the text (a line break among
// them) become blanks, and a text longer than kMaxLogLine bytes is cut, marked with "...".
// Any thread.
void write_program_log(std::string_view source, std::string_view text);

inline constexpr std::size_t kMaxLogLine = 1000;

// The text as write_program_log writes it, without the source.
std::string one_log_line(std::string_view text);

}  // namespace webshell
