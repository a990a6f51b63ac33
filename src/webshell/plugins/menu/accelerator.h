// Keyboard shortcuts of menu items as the pages write them: modifiers and a key joined by "+",
// e.g. "CmdOrCtrl+Shift+Q", "Alt+F4", "Ctrl+Plus". Modifiers (any case): Ctrl, Control, Cmd,
// Command, CmdOrCtrl, CommandOrControl (all the Control key here), Alt, Option, Shift, Super,
// Meta. The key: one character, F1..F24, or a named key (Space, Tab, Enter, Escape, Backspace,
// Delete, Insert, Home, End, PageUp, PageDown, Up, Down, Left, Right, Plus) or a GDK key name.
#pragma once

#include <string_view>

#include "base/result.h"

namespace webshell {

struct Accelerator {
  unsigned key = 0;        // GDK key value, lower case for letters
  unsigned modifiers = 0;  // GdkModifierType bits
};

// "invalid accelerator `TEXT`: CAUSE" when it cannot be read.
base::Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace webshell
