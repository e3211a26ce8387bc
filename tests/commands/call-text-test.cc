#include "launcher/commands/call-text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace quarvel::launcher {
namespace {

using nlohmann::json;

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(CallText, WithinTheBoundReadsAsTheJsonLibraryDoes) {
  const std::vector<std::string> texts = {
      R"({"id":1,"cmd":"x","args":{"a":[1,{"b":null}],"c":"d","c":"e"}})",
      R"( [1, "two", {"three": 3.5}] )",
      R"("text")",
      R"({"args":)" + nested(kMaxCallNesting - 1) + "}",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    EXPECT_EQ(parse_call_text(text), json::parse(text));
  }
}

TEST(CallText, TooDeepMarksTheArgumentOrRefusesTheCall) {
  // Bound 3: the call's object, "args" and one level inside an argument.
  struct Case {
    std::string text;
    std::vector<std::string> too_deep;  // members of "args"; "*" for "args" itself
    bool refused = false;
  };
  const Case cases[] = {
      {R"({"id":1,"args":{"a":[],"b":[[]],"c":{"d":{}},"e":"x"}})", {"b", "c"}},
      {R"({"id":1,"args":[[[]]]})", {"*"}},
      {R"({"id":1,"args":{"a":[[1]]},"args":5})", {"*"}},
      {R"({"id":[[[]]],"args":{}})", {}, true},
      {R"({"cmd":"x","other":{"a":{"b":[]}}})", {}, true},
      {R"([[[[]]]])", {}, true},
      {R"({"id":1,"args":{"a":[[)", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const json call = parse_call_text(c.text, 3);
    ASSERT_EQ(call.is_discarded(), c.refused);
    if (c.refused) continue;
    if (c.too_deep == std::vector<std::string>{"*"}) {
      EXPECT_TRUE(is_too_deep(call["args"]));
      continue;
    }
    for (const auto& [name, value] : call["args"].items()) {
      const bool marked = std::find(c.too_deep.begin(), c.too_deep.end(), name) != c.too_deep.end();
      EXPECT_EQ(is_too_deep(value), marked) << name;
      if (!marked) {
        EXPECT_EQ(value, json::parse(c.text)["args"][name]) << name;
      }
    }
    EXPECT_EQ(call["id"], 1);
  }
}

TEST(CallText, HundredThousandLevelsAndNulBytes) {
  const json deep = parse_call_text(R"({"id":7,"cmd":"c","args":{"key":)" + nested(100'000) + "}}");
  ASSERT_TRUE(deep.is_object());
  EXPECT_EQ(deep["id"], 7);
  EXPECT_TRUE(is_too_deep(deep["args"]["key"]));

  // The JSON library would end the text at the NUL and take the value before it.
  EXPECT_TRUE(parse_call_text(std::string("{\"cmd\":\"c\"}\0{", 13)).is_discarded());
  EXPECT_FALSE(is_too_deep(json::binary({})));
}

}  // namespace
}  // namespace quarvel::launcher
