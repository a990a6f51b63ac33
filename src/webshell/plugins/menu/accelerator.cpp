/*
 * Reads a shortcut text such as "Ctrl+Shift+F5" into a GDK modifier mask and key value.
 * parse_accelerator takes modifiers off the front up to the last part, then tries that part as a
 * single character, as one of the words in named_key and last as a GDK key name. Both helpers
 * expect lower-case words and return 0 for one they do not know.
 */
#include "webshell/plugins/menu/accelerator.h"

#include <gdk/gdk.h>

#include <algorithm>
#include <charconv>
#include <string>

#include "base/ascii.h"

namespace webshell {

namespace {

using base::ascii_lower;

unsigned modifier(const std::string& word) {
  if (word == "ctrl" || word == "control" || word == "cmd" || word == "command" ||
      word == "cmdorctrl" || word == "commandorcontrol") {
    return GDK_CONTROL_MASK;
  }
  if (word == "alt" || word == "option") return GDK_MOD1_MASK;
  if (word == "shift") return GDK_SHIFT_MASK;
  if (word == "super" || word == "meta") return GDK_SUPER_MASK;
  return 0;
}

unsigned named_key(const std::string& word) {
  struct Name {
    const char* word;
    unsigned key;
  };
  static constexpr Name kNames[] = {
      {"space", GDK_KEY_space},         {"tab", GDK_KEY_Tab},       {"enter", GDK_KEY_Return},
      {"return", GDK_KEY_Return},       {"escape", GDK_KEY_Escape}, {"esc", GDK_KEY_Escape},
      {"backspace", GDK_KEY_BackSpace}, {"delete", GDK_KEY_Delete}, {"insert", GDK_KEY_Insert},
      {"home", GDK_KEY_Home},           {"end", GDK_KEY_End},       {"pageup", GDK_KEY_Page_Up},
      {"pagedown", GDK_KEY_Page_Down},  {"up", GDK_KEY_Up},         {"down", GDK_KEY_Down},
      {"left", GDK_KEY_Left},           {"right", GDK_KEY_Right},   {"plus", GDK_KEY_plus},
  };
  for (const auto& name : kNames) {
    if (word == name.word) return name.key;
  }
  // "f5" gives GDK_KEY_F1 + 4, as the function keys have consecutive values. At most two digits
  // are read, so the number cannot overflow.
  if (word.size() >= 2 && word.size() <= 3 && word[0] == 'f' &&
      std::all_of(word.begin() + 1, word.end(), base::ascii_is_digit)) {
    unsigned number = 0;
    std::from_chars(word.data() + 1, word.data() + word.size(), number);
    if (number >= 1 && number <= 24) return GDK_KEY_F1 + (number - 1);
  }
  return 0;
}

}  // namespace

base::Result<Accelerator> parse_accelerator(std::string_view text) {
  const auto fail = [&](std::string_view cause) {
    return base::err("invalid accelerator `" + std::string(text) + "`: " + std::string(cause));
  };
  Accelerator accelerator;
  std::string_view rest = text;
  while (true) {
    // In "Ctrl++" the first "+" ends the modifier and the second is left as the key. "Ctrl+" stops
    // at once with the whole text left, which the test after the loop refuses.
    const auto plus = rest.find('+');
    // A "+" at the very end is the key itself ("Ctrl++").
    if (plus == std::string_view::npos || plus + 1 == rest.size()) break;
    const unsigned bit = modifier(ascii_lower(rest.substr(0, plus)));
    if (bit == 0) return fail("unknown modifier " + std::string(rest.substr(0, plus)));
    accelerator.modifiers |= bit;
    rest.remove_prefix(plus + 1);
  }
  if (rest.empty() || (rest.size() > 1 && rest.back() == '+')) return fail("no key");
  if (rest.size() == 1) {
    const char c = rest[0];
    // Printable ASCII without the space, which has to be written as "space".
    if (c < 0x21 || c > 0x7e) return fail("unknown key");
    // Lower case makes "Ctrl+A" and "Ctrl+a" the same shortcut; Shift counts when it is named.
    accelerator.key = gdk_unicode_to_keyval(static_cast<guint32>(ascii_lower(c)));
    return accelerator;
  }
  if (const unsigned key = named_key(ascii_lower(rest)); key != 0) {
    accelerator.key = key;
    return accelerator;
  }
  // GDK needs a terminated string, which a view into `text` is not. The spelling is kept, since
  // GDK's key names are case-sensitive.
  const std::string name(rest);
  const unsigned key = gdk_keyval_from_name(name.c_str());
  if (key == GDK_KEY_VoidSymbol || key == 0) return fail("unknown key " + name);
  accelerator.key = key;
  return accelerator;
}

}  // namespace webshell
