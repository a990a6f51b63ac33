// Which navigations of a page may reach the desktop: what the player asked for, once.
#include "webshell/hand_over_gate.h"

#include <gtest/gtest.h>

namespace webshell {
namespace {

constexpr bool kWeb = false;
constexpr bool kMail = true;

TEST(HandOverGate, NothingWithoutAGestureOrAPress) {
  HandOverGate gate;
  // WebKit's flag alone is not enough: no real press ever reached the web view.
  EXPECT_FALSE(gate.gesture(true).has_value());
  EXPECT_FALSE(gate.admit(gate.gesture(true), kWeb));
  gate.on_press();
  gate.on_app_frame_press();
  EXPECT_FALSE(gate.gesture(false).has_value());
  EXPECT_FALSE(gate.admit(gate.gesture(false), kWeb));
  EXPECT_FALSE(gate.admit(gate.gesture(false), kMail));
  // The press is still unused: its own navigation goes through.
  EXPECT_TRUE(gate.admit(gate.gesture(true), kMail));
}

TEST(HandOverGate, OnePressOneHandOver) {
  HandOverGate gate;
  gate.on_press();
  const auto first = gate.gesture(true);
  EXPECT_TRUE(gate.admit(first, kWeb));
  // A second navigation of the same press (a script that navigates twice, a timer that keeps
  // WebKit's gesture flag for a moment): refused, however often it tries.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(gate.admit(gate.gesture(true), kWeb));
  EXPECT_FALSE(gate.admit(first, kWeb));
  gate.on_press();
  EXPECT_TRUE(gate.admit(gate.gesture(true), kWeb));
}

// The pattern of a hostile frame: one click into it, then a hand-over every two seconds,
// alternating a mail address and a web page, each time marked (or not) as a gesture.
TEST(HandOverGate, OneClickDoesNotOpenAStreamOfHandOvers) {
  HandOverGate gate;
  gate.on_press();  // into the remote frame: no app frame reports it
  int handed = 0;
  for (int tick = 0; tick < 10; ++tick) {
    const bool mail = tick % 2 == 0;
    if (gate.admit(gate.gesture(true), mail)) ++handed;
    if (gate.admit(gate.gesture(false), mail)) ++handed;
  }
  // The one press could hand over one web page, and no mail address at all.
  EXPECT_EQ(handed, 1);
}

TEST(HandOverGate, MailAndPhoneOnlyFromThePlayersPressInAnAppFrame) {
  HandOverGate gate;
  gate.on_press();  // in a remote frame
  EXPECT_FALSE(gate.admit(gate.gesture(true), kMail));
  // A refused mail address does not use the press up: the frame's web link still may.
  EXPECT_TRUE(gate.admit(gate.gesture(true), kWeb));

  gate.on_press();
  gate.on_app_frame_press();
  EXPECT_TRUE(gate.admit(gate.gesture(true), kMail));

  // An app frame's report is of the press it saw, not of a later one.
  gate.on_press();
  gate.on_app_frame_press();
  gate.on_press();  // in the remote frame again
  EXPECT_FALSE(gate.admit(gate.gesture(true), kMail));
}

TEST(HandOverGate, AWebNavigationKeepsTheGestureOfItsDecision) {
  HandOverGate gate;
  gate.on_press();
  gate.note_navigation("https://a/", gate.gesture(true));
  gate.note_navigation("https://b/", gate.gesture(false));
  gate.on_press();
  // The same address decided again without a gesture: the latest decision counts.
  gate.note_navigation("https://a/", std::nullopt);
  gate.note_navigation("https://c/", gate.gesture(true));

  EXPECT_FALSE(gate.take_navigation("https://a/").has_value());
  const auto older_a = gate.take_navigation("https://a/");
  ASSERT_TRUE(older_a.has_value());
  EXPECT_EQ(older_a->press, 1u);
  EXPECT_FALSE(gate.take_navigation("https://a/").has_value());  // taken
  EXPECT_FALSE(gate.take_navigation("https://b/").has_value());
  EXPECT_FALSE(gate.take_navigation("https://never/").has_value());
  const auto c = gate.take_navigation("https://c/");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->press, 2u);

  // Only the latest few are kept.
  for (std::size_t i = 0; i <= HandOverGate::kNotedNavigations; ++i) {
    gate.note_navigation("https://n/" + std::to_string(i), gate.gesture(true));
  }
  EXPECT_FALSE(gate.take_navigation("https://n/0").has_value());
  EXPECT_TRUE(gate.take_navigation("https://n/1").has_value());
}

}  // namespace
}  // namespace webshell
