#include "webshell/bridge/json_depth.h"

#include <gtest/gtest.h>

#include <string>

namespace webshell {
namespace {

std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(JsonDepth, CountsOnlyBracketsOutsideStrings) {
  struct Case {
    std::string text;
    std::size_t limit;
    bool within;
  };
  const Case cases[] = {
      {nested(3), 3, true},
      {nested(4), 3, false},
      {nested(4, '{', '}'), 3, false},
      {"[[1],[2],[3]]", 2, true},  // siblings do not add up
      {"{\"a\":[{\"b\":[]}]}", 3, false},
      {"{\"a\":[{\"b\":[]}]}", 4, true},
      {"[\"[[[[[[\"]", 1, true},        // brackets in a string
      {"[\"\\\"[[[[\"]", 1, true},      // an escaped quote does not end the string
      {"[\"\\\\\",[[[]]]]", 3, false},  // an escaped backslash does: the arrays count
      {"]]]]" + nested(2), 2, true},    // stray closers do not lower the count below zero
      {nested(100000), 128, false},
      {"", 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_nesting_within(c.text, c.limit), c.within) << c.text.substr(0, 40);
  }
}

}  // namespace
}  // namespace webshell
