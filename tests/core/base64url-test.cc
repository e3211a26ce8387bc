/*
 * Checks decode_base64url against a table of texts: each must decode to the listed bytes, or be
 * refused when its entry is nullopt, and a mismatch prints the text.
 */
#include "core/base64url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

namespace quarvel::core {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Base64Url, DecodesOnlyStrictUrlSafeText) {
  struct Case {
    std::string_view text;
    std::optional<Bytes> bytes;
  };
  // Padding is optional and of any length, but only at the end: "====" gives no bytes, and
  // "Zg=====" still gives one.
  const Case cases[] = {
      {"", Bytes{}},
      {"====", Bytes{}},
      {"Zg", Bytes{'f'}},
      {"Zg==", Bytes{'f'}},
      {"Zg=====", Bytes{'f'}},
      {"Zm8", Bytes{'f', 'o'}},
      {"Zm9v", Bytes{'f', 'o', 'o'}},
      {"-_-_", Bytes{0xfb, 0xff, 0xbf}},
      {"AAEC_w", Bytes{0x00, 0x01, 0x02, 0xff}},
      {"+_-_", std::nullopt},  // standard alphabet
      {"-/-_", std::nullopt},
      {"Zm9v ", std::nullopt},   // whitespace
      {"Zg==Zg", std::nullopt},  // '=' not at the end
      {"Zm9vY", std::nullopt},   // one dangling character
      {"Z", std::nullopt},
      {"Zh", std::nullopt},   // leftover bits 0001
      {"Zm9", std::nullopt},  // leftover bits 01
      {"Zm-", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_base64url(c.text), c.bytes) << c.text;
  }
}

}  // namespace
}  // namespace quarvel::core
