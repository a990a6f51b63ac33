// The glob of the access check's window patterns and the URL opener's scope: a pattern that
// matched too much would open a grant or an address to callers it was not meant for.
#include "webshell/plugins/glob.h"

#include <gtest/gtest.h>

namespace {

TEST(GlobMatch, StarIsAnySequenceEverythingElseItself) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"*", "", true},
      {"*", "oyun", true},
      {"oyun", "oyun", true},
      {"oyun", "oyun2", false},  // the whole text, not a prefix
      {"oyun", "Oyun", false},   // byte for byte
      {"https://*", "https://", true},
      {"https://*", "https:/", false},
      {"https://*", "xhttps://a", false},  // anchored at the start
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "abcbc", true},
      {"a*b*c", "axxbyy", false},
      {"a*c", "abcbd", false},  // backtracking does not run past the end
      {"*.*", "a.b.c", true},
      {"**", "x", true},
      {"a?", "ab", false},  // "?" is no wildcard here
      {"", "", true},
      {"", "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(webshell::glob_match(c.pattern, c.text), c.matches)
        << "'" << c.pattern << "' on '" << c.text << "'";
  }
}

}  // namespace
