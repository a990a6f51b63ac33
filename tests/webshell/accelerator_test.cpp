// Menu shortcuts as the pages write them.
#include "webshell/plugins/menu/accelerator.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

namespace webshell {
namespace {

// The key is expected as the unshifted symbol: "Shift+Q" gives GDK_KEY_q with the shift bit in the
// modifiers, not GDK_KEY_Q. In "Ctrl++" the first plus separates and the second is the key itself.
TEST(Accelerator, ReadsModifiersAndKeys) {
  struct Case {
    const char* text;
    unsigned key;
    unsigned modifiers;
  };
  const Case cases[] = {
      {"CmdOrCtrl+Shift+Q", GDK_KEY_q, GDK_CONTROL_MASK | GDK_SHIFT_MASK},
      {"alt+F4", GDK_KEY_F4, GDK_MOD1_MASK},
      {"Ctrl++", GDK_KEY_plus, GDK_CONTROL_MASK},
      {"Ctrl+Plus", GDK_KEY_plus, GDK_CONTROL_MASK},
      {"Super+PageDown", GDK_KEY_Page_Down, GDK_SUPER_MASK},
      {"F24", GDK_KEY_F24, 0},
      {"Shift+1", GDK_KEY_1, GDK_SHIFT_MASK},
      {"Control+Option+Escape", GDK_KEY_Escape, GDK_CONTROL_MASK | GDK_MOD1_MASK},
      {"Ctrl+KP_Add", GDK_KEY_KP_Add, GDK_CONTROL_MASK},
      // Any case, by ASCII rules: in the Turkish locale "I" does not lower-case to "i".
      {"SHIFT+Q", GDK_KEY_q, GDK_SHIFT_MASK},
      {"OPTION+Q", GDK_KEY_q, GDK_MOD1_MASK},
      {"Ctrl+I", GDK_KEY_i, GDK_CONTROL_MASK},
      {"CTRL+INSERT", GDK_KEY_Insert, GDK_CONTROL_MASK},
      {"RIGHT", GDK_KEY_Right, 0},
  };
  for (const auto& c : cases) {
    auto accelerator = parse_accelerator(c.text);
    // ASSERT leaves the test at the first text that is refused, so the -> below is never used on
    // an error.
    ASSERT_TRUE(accelerator.ok()) << c.text << ": " << accelerator.error();
    EXPECT_EQ(accelerator->key, c.key) << c.text;
    EXPECT_EQ(accelerator->modifiers, c.modifiers) << c.text;
  }
}

// The whole text is compared: it quotes the input as written, then names the part at fault in its
// original case. "Ctrl+" has a modifier and a separator but no key, which sets it apart from
// "Ctrl++" above.
TEST(Accelerator, RefusesWhatItCannotRead) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "invalid accelerator ``: no key"},
      {"Ctrl+", "invalid accelerator `Ctrl+`: no key"},
      {"Hyper+A", "invalid accelerator `Hyper+A`: unknown modifier Hyper"},
      {"Ctrl+F99", "invalid accelerator `Ctrl+F99`: unknown key F99"},
      {"Ctrl+NoSuchKey", "invalid accelerator `Ctrl+NoSuchKey`: unknown key NoSuchKey"},
  };
  for (const auto& [text, error] : cases) {
    auto accelerator = parse_accelerator(text);
    ASSERT_FALSE(accelerator.ok()) << text;
    EXPECT_EQ(accelerator.error(), error);
  }
}

}  // namespace
}  // namespace webshell
