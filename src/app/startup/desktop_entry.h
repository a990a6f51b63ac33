// A desktop entry (the freedesktop.org ".desktop" format) edited as text: only the lines that
// change are rewritten; comments, order, other groups and every other key stay byte for byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace app {

class DesktopEntryText {
 public:
  explicit DesktopEntryText(std::string text) : text_(std::move(text)) {}

  // The value of `key` in the "[Desktop Entry]" group with its escapes resolved; none when the
  // group has no such key. A key that occurs twice counts by its first line.
  std::optional<std::string> get(std::string_view key) const;

  // Sets `key` and each of its translations ("key[locale]") in the "[Desktop Entry]" group to
  // `value`, adding `key` at the group's end when it is missing. False when nothing changed
  // (the text stays as it was) or there is no such group.
  bool set_with_translations(std::string_view key, std::string_view value);
  // The same for `key` alone.
  bool set(std::string_view key, std::string_view value);

  const std::string& text() const { return text_; }

 private:
  bool set_lines(std::string_view key, std::string_view value, bool translations);
  std::string text_;
};

// The program an Exec value starts: its first argument, unquoted as the format says; none for
// an empty or malformed value.
std::optional<std::string> exec_program(std::string_view exec);

}  // namespace app
