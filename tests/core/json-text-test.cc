#include "core/json-text.h"
#include "core/uint128.h"

#include <gtest/gtest.h>

namespace quarvel::core {
namespace {

TEST(JsonText, EscapesOnlyWhatTheFormRequires) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"plain/path.txt", R"("plain/path.txt")"},
      {"q\"b\\", R"("q\"b\\")"},
      {std::string_view("\b\t\n\f\r", 5), R"("\b\t\n\f\r")"},
      {std::string_view("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"\x7f", "\"\x7f\""},
      {"Привет", "\"Привет\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(JsonText, DecimalOf128BitValues) {
  EXPECT_EQ(to_decimal(0), "0");
  EXPECT_EQ(to_decimal(1700000000123456789ULL), "1700000000123456789");
  // ~uint128{0} sets all 128 bits, giving the largest value, 2^128 − 1.
  EXPECT_EQ(to_decimal(~uint128{0}), "340282366920938463463374607431768211455");
}

}  // namespace
}  // namespace quarvel::core
