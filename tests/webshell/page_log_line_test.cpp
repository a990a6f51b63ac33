/*
 * Checks the two text steps between a page's message and the program's log. `one_log_line`
 * flattens and caps any text, and `page_log_line` turns the page script's JSON into such a line or
 * rejects it.
 */
#include <gtest/gtest.h>

#include <string>

#include "webshell/page_log/page_log.h"
#include "webshell/page_log/program_log.h"

namespace webshell {
namespace {

TEST(PageLogLine, KeepsEachMessageOnOneCappedLine) {
  // Control characters become one space each, so `\r\t` leaves two spaces and the escape byte one.
  EXPECT_EQ(one_log_line("a\nb\r\tc\x1b[31m"), "a b  c [31m");
  const std::string long_text(kMaxLogLine + 50, 'x');
  const auto cut = one_log_line(long_text);
  // The mark comes on top of the cap, so a cut line is three bytes longer than `kMaxLogLine`.
  EXPECT_EQ(cut, std::string(kMaxLogLine, 'x') + "...");
  EXPECT_EQ(one_log_line(std::string(kMaxLogLine, 'y')), std::string(kMaxLogLine, 'y'));
  // A cut never leaves half a character before the mark.
  std::string wide;
  while (wide.size() < kMaxLogLine + 10) wide += "\xc3\xa9";  // é
  // The leading "x" makes the two-byte characters start at odd offsets, so an even cap would fall
  // inside one.
  const auto cut_wide = one_log_line("x" + wide);
  ASSERT_TRUE(cut_wide.ends_with("..."));
  // Drops the "x" and the three dots, four bytes in all.
  const auto body = cut_wide.substr(1, cut_wide.size() - 4);
  EXPECT_EQ(body.size() % 2, 0u);
  EXPECT_TRUE(body.ends_with("\xc3\xa9"));
}

TEST(PageLogLine, ReadsOnlyTheMessagesThePageScriptSends) {
  // An empty text is still a message, but an unknown kind or a text that is not a string gives no
  // line.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"kind":"console.error","text":"boom"})", "console.error: boom"},
      {R"({"kind":"uncaught","text":"TypeError: x at app://localhost/a.js:1:2"})",
       "uncaught: TypeError: x at app://localhost/a.js:1:2"},
      {R"({"kind":"load failed","text":"audio app://localhost/a.mp3\nsecond line"})",
       "load failed: audio app://localhost/a.mp3 second line"},
      {R"({"kind":"unhandled rejection","text":""})", "unhandled rejection: "},
      {R"({"kind":"anything","text":"x"})", std::nullopt},
      {R"({"kind":"uncaught","text":5})", std::nullopt},
      {R"({"text":"x"})", std::nullopt},
      {R"(["uncaught","x"])", std::nullopt},
      {"not json", std::nullopt},
      {R"({"kind":"uncaught","text":")" + std::string(10 * kMaxLogLine, 'a') + "\"}",
       std::nullopt},  // far longer than the script ever sends
  };
  for (const auto& [message, line] : cases) {
    EXPECT_EQ(page_log_line(message), line) << message.substr(0, 80);
  }
}

}  // namespace
}  // namespace webshell
