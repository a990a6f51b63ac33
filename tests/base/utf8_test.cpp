/*
 * Runs valid and broken byte strings through the lossy conversion and checks both the exact output
 * and that it is valid UTF-8.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ToUtf8Lossy, KeepsWellFormedTextAndReplacesEachBadByte) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  };
  // Bad bytes are replaced one by one, not per sequence: the three-byte surrogate gives three
  // replacements.
  const Case cases[] = {
      {"/usr/lib/webkit2gtk-4.1", "/usr/lib/webkit2gtk-4.1"},
      {"\xC3\xA7\xC4\x9F", "\xC3\xA7\xC4\x9F"},  // "çğ" stays
      {std::string("a\xFF") + "b", "a" + fffd + "b"},
      {"\xC0\xAF", fffd + fffd},             // overlong "/" is no "/"
      {"x\xE2\x82", "x" + fffd + fffd},      // cut-off sequence at the end
      {"\xED\xA0\x80", fffd + fffd + fffd},  // a surrogate
  };
  for (const Case& c : cases) {
    const std::string out = base::to_utf8_lossy(c.in);
    EXPECT_EQ(out, c.out);
    EXPECT_TRUE(base::valid_utf8(out));
  }
}

}  // namespace
