/*
 * Reads and edits the main group of a desktop entry by walking its lines, without building a model
 * of the file. Each get or set splits the text again and tracks whether the current line lies in
 * the main group. A set copies the lines into a new string, substitutes those whose value differs,
 * and replaces the stored text only at the end. Values are unescaped for reading and comparing,
 * and escaped for writing.
 */
#include "app/startup/desktop_entry.h"

#include <vector>

namespace app {

namespace {

constexpr std::string_view main_group = "[Desktop Entry]";

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// One line of the text: [begin, end) without its line break.
struct Line {
  std::size_t begin = 0, end = 0;
};

// A final line break opens no further line: "a\nb\n" gives [0,1) and [2,3). Offsets are returned
// so that the caller can tell whether a break followed the line.
std::vector<Line> split_lines(const std::string& text) {
  std::vector<Line> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) {
      lines.push_back({begin, text.size()});
      break;
    }
    lines.push_back({begin, end});
    begin = end + 1;
  }
  return lines;
}

// A "key=value" line: the key (with any "[locale]") and the raw value.
struct Entry {
  std::string_view key;
  std::string_view value;
};

// Turns "Name[tr] = Oyun" into the key "Name[tr]" and the value "Oyun". Only the first '='
// separates, so later ones belong to the value.
std::optional<Entry> parse_entry(std::string_view line) {
  const auto trimmed = trim(line);
  if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == '[') return std::nullopt;
  const auto equals = trimmed.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return Entry{trim(trimmed.substr(0, equals)), trim(trimmed.substr(equals + 1))};
}

bool is_group_header(std::string_view line) {
  const auto trimmed = trim(line);
  return !trimmed.empty() && trimmed.front() == '[';
}

// The escapes of a string value: \s, \n, \t, \r and \\.
std::string unescape(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // A lone backslash at the very end has nothing to escape and is kept as it is.
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      out += raw[i];
      continue;
    }
    switch (raw[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        // Unknown escapes keep their backslash, so "\;" comes through unchanged.
        out += '\\';
        out += raw[i];
    }
  }
  return out;
}

std::string escape(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == ' ' && i == 0) {
      out += "\\s";  // a leading blank would be taken for space around '='
    } else {
      out += c;
    }
  }
  return out;
}

bool names_key(std::string_view line_key, std::string_view key, bool translations) {
  if (line_key == key) return true;
  // The locale must not be empty: for "Name", the 6 characters of "Name[]" fail the size test
  // while the 7 of "Name[t]" pass. The size test also keeps the index after it in range.
  return translations && line_key.size() > key.size() + 2 && line_key.starts_with(key) &&
         line_key[key.size()] == '[' && line_key.back() == ']';
}

}  // namespace

std::optional<std::string> DesktopEntryText::get(std::string_view key) const {
  bool in_main = false;
  for (const auto& line : split_lines(text_)) {
    const std::string_view view(text_.data() + line.begin, line.end - line.begin);
    if (is_group_header(view)) {
      in_main = trim(view) == main_group;
      continue;
    }
    if (!in_main) continue;
    if (auto entry = parse_entry(view); entry && entry->key == key) return unescape(entry->value);
  }
  return std::nullopt;
}

bool DesktopEntryText::set_lines(std::string_view key, std::string_view value, bool translations) {
  const std::string written = escape(value);
  std::string out;
  bool in_main = false, seen_main = false, found = false, changed = false;
  std::size_t main_end = std::string::npos;  // where a missing key is added
  const auto lines = split_lines(text_);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view view(text_.data() + lines[i].begin, lines[i].end - lines[i].begin);
    if (is_group_header(view)) {
      // Measured in `out`, not in the old text, because lines already replaced may have changed
      // length.
      if (in_main) main_end = out.size();
      in_main = trim(view) == main_group;
      seen_main = seen_main || in_main;
    }
    std::string_view kept = view;
    std::string replaced;
    if (in_main) {
      if (auto entry = parse_entry(view); entry && names_key(entry->key, key, translations)) {
        // A translation alone does not count as found: with only "Name[tr]" present, "Name" itself
        // is still added.
        found = found || entry->key == key;
        // Comparing unescaped values leaves a line alone when it merely spells the same value
        // differently, such as "a\sb" for "a b".
        if (unescape(entry->value) != value) {
          replaced = std::string(entry->key) + "=" + written;
          // Trimming removed the carriage return, so it is put back to keep the line's CRLF
          // ending.
          if (!view.empty() && view.back() == '\r') replaced += '\r';
          kept = replaced;
          changed = true;
        }
      }
    }
    out += kept;
    // The last line gets a break only if it had one.
    if (lines[i].end < text_.size()) out += '\n';
  }
  if (!seen_main) return false;
  if (!found) {
    // No header followed the main group, so it runs to the end of the text; an unfinished last
    // line is closed first, or the new key would be glued to it.
    if (main_end == std::string::npos) {
      if (!out.empty() && out.back() != '\n') out += '\n';
      main_end = out.size();
    }
    // For "[Desktop Entry]\nName=A\n[X]\n" the offset is 16 + 7 = 23, directly before "[X]". Blank
    // lines ahead of that header stay above the new key.
    out.insert(main_end, std::string(key) + "=" + written + "\n");
    changed = true;
  }
  // The line views point into `text_`, so it may be replaced only after the loop is done with
  // them.
  if (changed) text_ = std::move(out);
  return changed;
}

bool DesktopEntryText::set_with_translations(std::string_view key, std::string_view value) {
  return set_lines(key, value, true);
}

bool DesktopEntryText::set(std::string_view key, std::string_view value) {
  return set_lines(key, value, false);
}

std::optional<std::string> exec_program(std::string_view exec) {
  const std::string value(trim(exec));
  if (value.empty()) return std::nullopt;
  if (value.front() != '"') {
    const auto end = value.find_first_of(" \t");
    // Without a blank, `end` is npos and substr returns the whole value.
    return value.substr(0, end);
  }
  // Inside double quotes a backslash escapes '"', '`', '$' and '\'.
  std::string program;
  // Starts behind the opening quote: "\"/opt/My App/x\" %u" gives /opt/My App/x, and whatever
  // follows the closing quote is ignored. A backslash before other characters is kept.
  for (std::size_t i = 1; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '"') return program;
    if (c == '\\' && i + 1 < value.size()) {
      const char next = value[i + 1];
      if (next == '"' || next == '`' || next == '$' || next == '\\') {
        program += next;
        ++i;
        continue;
      }
    }
    program += c;
  }
  return std::nullopt;  // the quote never closes
}

}  // namespace app
