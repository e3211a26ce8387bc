/*
 * Checks that expected holds either a value or an error built from unexpected, for int and void
 * results alike; half(3) fails because 3 is odd.
 */
#include "core/result.h"

#include <gtest/gtest.h>

#include <string>

namespace quarvel {
namespace {

expected<int, std::string> half(int n) {
  if (n % 2 != 0) return unexpected(std::string("odd"));
  return n / 2;
}

expected<void, std::string> check(bool ok) {
  if (!ok) return unexpected(std::string("no"));
  return {};
}

TEST(Result, CarriesValueOrError) {
  auto good = half(8);
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, 4);
  auto bad = half(3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "odd");
  EXPECT_TRUE(check(true));
  EXPECT_EQ(check(false).error(), "no");
}

}  // namespace
}  // namespace quarvel
