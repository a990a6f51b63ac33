/*
 * Checks that a result carries either a value or an error text, using a helper that halves even
 * numbers and refuses odd ones, and how a prefix is joined on.
 */
#include "base/result.h"

#include <gtest/gtest.h>

namespace {

base::Result<int> half(int n) {
  if (n % 2 != 0) return base::err("odd: " + std::to_string(n));
  return n / 2;
}

TEST(Result, CarriesValueOrMessage) {
  auto good = half(8);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 4);
  auto bad = half(3);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "odd: 3");
}

TEST(Result, PrefixFormsTheMessage) {
  base::Result<void> r = base::with_prefix("indirme koptu", "timeout");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "indirme koptu: timeout");
}

}  // namespace
