#include "launcher/base/json-read.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarvel::launcher {
namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

std::optional<Members> members_of(std::string_view text) {
  const auto found = object_member_texts(text);
  if (!found) return std::nullopt;
  Members out;
  for (const auto& m : *found) out.emplace_back(m.name, std::string(m.value));
  return out;
}

// Values are found by their extent alone: brackets and quotes inside strings
// do not count, escaped names are read, a repeated name keeps its last value.
TEST(ObjectMemberTexts, FindsEachValueByItsExtent) {
  struct Case {
    const char* text;
    std::optional<Members> members;
  };
  const Case cases[] = {
      {R"({})", Members{}},
      {R"( { "a" : 1 , "b":[1,{"c":"]}"}] } )", Members{{"a", "1"}, {"b", R"([1,{"c":"]}"}])"}}},
      {R"({"s":"x\"}{","t":true,"n":null})", Members{{"s", R"("x\"}{")"}, {"t", "true"}, {"n", "null"}}},
      {R"({"\u0061":1,"a":{"deep":[[]]}})", Members{{"a", R"({"deep":[[]]})"}}},
      {R"([1,2])", std::nullopt},
      {R"({"a":1} trailing)", std::nullopt},
      {R"({"a":1,})", std::nullopt},
      {R"({"a" 1})", std::nullopt},
      {R"({"a":{"b":1})", std::nullopt},
      {R"({"a":"open)", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(members_of(c.text), c.members) << c.text;
  }
}

}  // namespace
}  // namespace quarvel::launcher
