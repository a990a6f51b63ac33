/*
 * Checks which addresses the opener lets through, and the error text that a refused one gets.
 */
#include "webshell/plugins/opener.h"

#include <gtest/gtest.h>

namespace webshell {
namespace {

TEST(Opener, OnlyTheFourSchemesPass) {
  // The match is strict: capital letters, a leading space or a scheme with nothing after it are
  // refused.
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/a?b", true},
      {"http://x", true},
      {"mailto:a@b.c", true},
      {"tel:+90555", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"HTTPS://example.com", false},
      {"https:", false},
      {"", false},
      {" https://x", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(opener_allows(url), allowed) << url;
}

TEST(Opener, RefusedAddressText) {
  const auto opened = open_url("file:///etc/passwd");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "Not allowed to open url file:///etc/passwd");
}

}  // namespace
}  // namespace webshell
