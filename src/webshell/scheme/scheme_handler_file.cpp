/*
 * Writes and checks the text of desktop entries that tie URI schemes to a program; it works on
 * strings alone and touches no file. scheme_handler_entry builds a complete entry, relying on
 * desktop_exec_line and valid_link_scheme to refuse input that cannot be written, and on one_line
 * to flatten free text. entry_declares_schemes goes the other way and looks for the same
 * "x-scheme-handler/" types in an existing entry.
 */
#include "webshell/scheme/scheme_handler_file.h"

#include "base/ascii.h"

namespace webshell {

namespace {

// The cast matters where char is signed: bytes of a multi-byte UTF-8 character would be negative
// there and count as control characters.
bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// A localestring value: one line, no control characters.
std::string one_line(std::string_view text) {
  // Each control character becomes a space, so a line break in a name or value cannot start
  // another key or group.
  std::string out;
  for (char c : text) out += is_control(c) ? ' ' : c;
  return out;
}

}  // namespace

bool valid_link_scheme(std::string_view scheme) {
  if (scheme.empty() || !base::ascii_is_alpha(scheme.front())) return false;
  for (char c : scheme) {
    if (!base::ascii_is_alnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

std::optional<std::string> desktop_exec_line(std::string_view executable) {
  if (executable.empty() || executable.front() != '/') return std::nullopt;
  // Inside the double quotes of an argument, `"`, `` ` ``, `$` and `\` take a backslash; the
  // value is also a string, whose own escaping doubles every backslash once more. "%" is a
  // field code everywhere, so a literal one is written "%%".
  std::string quoted = "\"";
  for (char c : executable) {
    if (is_control(c)) return std::nullopt;
    switch (c) {
      case '"':
      case '`':
      case '$':
        // Two backslashes and the character: undoing the string escaping leaves one backslash,
        // which the quoting rule then consumes. A folder "a$b" is written as a\\$b.
        quoted += "\\\\";
        quoted += c;
        break;
      case '\\':
        // Four backslashes stand for one: string unescaping halves them to two, and the quoting
        // rule to one.
        quoted += "\\\\\\\\";
        break;
      case '%':
        quoted += "%%";
        break;
      default:
        quoted += c;
    }
  }
  // The field code stays outside the quotes, as a separate argument that the desktop replaces with
  // the link.
  quoted += "\" %u";
  return quoted;
}

std::optional<std::string> scheme_handler_entry(
    std::string_view name, std::string_view executable, const std::vector<std::string>& schemes,
    const std::vector<std::pair<std::string, std::string>>& extra_keys) {
  auto exec = desktop_exec_line(executable);
  if (!exec || schemes.empty()) return std::nullopt;
  std::string mime_types;
  for (const auto& scheme : schemes) {
    if (!valid_link_scheme(scheme)) return std::nullopt;
    // Every type ends with a semicolon, the last one included, as lists in desktop entries are
    // written.
    mime_types += "x-scheme-handler/" + scheme + ";";
  }
  std::string entry = "[Desktop Entry]\n";
  entry += "Type=Application\n";
  entry += "Name=" + one_line(name) + "\n";
  entry += "Exec=" + *exec + "\n";
  entry += "Terminal=false\n";
  entry += "NoDisplay=true\n";
  entry += "MimeType=" + mime_types + "\n";
  for (const auto& [key, value] : extra_keys) {
    // A key is letters, digits and '-': nothing that could start a line or a group of its own.
    if (key.empty()) return std::nullopt;
    for (char c : key) {
      if (!base::ascii_is_alnum(c) && c != '-') return std::nullopt;
    }
    entry += key + "=" + one_line(value) + "\n";
  }
  return entry;
}

std::string scheme_handler_file_name(std::string_view identifier) {
  return std::string(identifier) + "-handler.desktop";
}

std::string installed_entry_file_name(std::string_view identifier) {
  return std::string(identifier) + ".desktop";
}

bool entry_declares_schemes(std::string_view text, const std::vector<std::string>& schemes) {
  std::string_view mime_types;
  // Keys before the first group header are ignored, and so are those of other groups such as
  // desktop actions.
  bool in_main_group = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.starts_with('[')) {
      in_main_group = line == "[Desktop Entry]";
    } else if (in_main_group && line.starts_with("MimeType=")) {
      // A later MimeType line in the main group replaces an earlier one.
      mime_types = line.substr(9);
    }
  }
  // Without this, an empty list would pass the loop below and count as declared.
  if (schemes.empty()) return false;
  for (const auto& scheme : schemes) {
    const std::string type = "x-scheme-handler/" + scheme;
    bool found = false;
    for (std::string_view rest = mime_types; !rest.empty() && !found;) {
      const auto separator = rest.find(';');
      // Whole list items are compared, so a scheme "app" is not found in "x-scheme-handler/app2".
      found = rest.substr(0, separator) == type;
      rest = separator == std::string_view::npos ? std::string_view{} : rest.substr(separator + 1);
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace webshell
