/*
 * Checks which version names core::valid_version_name returns unchanged and which it refuses with
 * an empty optional.
 */
#include "core/manifest/version_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ValidVersionName, AcceptsNamesOfTheAllowedCharacters) {
  // 64 characters is the longest name accepted; dots may repeat or end a name, but not begin it.
  const std::string valid_names[] = {"1.0.3", "v2_beta-1", "A", "1.", "a..b", std::string(64, 'x')};
  for (const auto& name : valid_names) {
    auto valid = core::valid_version_name(name);
    ASSERT_TRUE(valid.has_value()) << name;
    EXPECT_EQ(*valid, name);
  }
}

TEST(ValidVersionName, RefusesNamesThatCouldLeaveTheGameRoot) {
  // The explicit length 3 keeps the NUL byte inside the last name.
  const std::string refused[] = {
      "",
      std::string(65, 'x'),
      ".",
      "..",
      ".x",
      "1.0 3",
      "a/b",
      "a\\b",
      "C:",
      "s\xC3\xBCr",  // a non-ASCII letter
      std::string("a\0b", 3),
  };
  for (const auto& name : refused) EXPECT_FALSE(core::valid_version_name(name)) << name;
}

}  // namespace
