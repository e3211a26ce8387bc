/*
 * Tests how a call's JSON text is split into a parsed head and the raw text of its "args" member,
 * how those arguments are parsed under a nesting bound, and how nests_within counts bracket depth
 * outside strings. Within the bound the result must equal a whole nlohmann::json::parse. Beyond
 * it, an argument is marked too deep, while a too-deep head refuses the whole call.
 */
#include "launcher/commands/call-text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace quarvel::launcher {
namespace {

using nlohmann::json;

// depth levels of empty arrays: nested(2) is "[[]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The whole call as the shells read it: the head plus the parsed arguments.
json read_call(std::string_view text, std::size_t max_nesting = kMaxCallNesting) {
  const CallText call = split_call_text(text, max_nesting);
  json whole = call.head;
  // Arguments are parsed only for a usable head and are put back under "args", so the result can
  // be compared with a whole parse.
  if (!whole.is_discarded() && call.args) whole["args"] = parse_args_text(*call.args, max_nesting);
  return whole;
}

TEST(CallText, WithinTheBoundReadsAsTheJsonLibraryDoes) {
  // The edge texts reach the bound exactly: "args" holding kMaxCallNesting-1 levels plus the
  // call's object makes kMaxCallNesting. A repeated key keeps its last value, as the library does.
  const std::vector<std::string> texts = {
      R"({"id":1,"cmd":"x","args":{"a":[1,{"b":null}],"c":"d","c":"e"}})",
      R"( { "args" : { "a" : [ 1 , "two" , {"three": 3.5} ] } , "id" : "\"}" } )",
      R"({"args":{"a":1},"args":{"b":2}})",
      R"({"args":)" + nested(kMaxCallNesting - 1) + "}",
      R"({"args":{"key":)" + nested(kMaxCallNesting - 2) + "}}",
      R"({"id":)" + nested(kMaxCallNesting - 1) + "}",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    EXPECT_EQ(read_call(text), json::parse(text));
  }
}

TEST(CallText, TheArgumentsStayTextInsideTheCall) {
  const std::string text = R"({"id":1, "args" : {"manifest":{"files":[]}} ,"cmd":"c"})";
  const CallText call = split_call_text(text);
  ASSERT_TRUE(call.args.has_value());
  EXPECT_EQ(*call.args, R"({"manifest":{"files":[]}})");
  // Pointer equality shows the arguments are a view into the call's own buffer.
  EXPECT_EQ(call.args->data(), text.data() + text.find('{', 1));
  EXPECT_EQ(call.head, json::parse(R"({"id":1,"cmd":"c"})"));
  EXPECT_EQ(parse_args_text(*call.args, kMaxCallNesting, "manifest"), json::object());
}

TEST(CallText, TooDeepMarksTheArgumentOrRefusesTheCall) {
  // Bound 3: the call's object, "args" and one level inside an argument.
  struct Case {
    std::string text;
    std::vector<std::string> too_deep;  // members of "args"; "*" for "args" itself
    bool refused = false;
  };
  // With bound 3, "b":[[]] reaches depth 4 (call, args, b, inner array) and is marked, while
  // "a":[] stops at 3. A too-deep "id" or other member refuses the call, as do non-object calls
  // and trailing text.
  const Case cases[] = {
      {R"({"id":1,"args":{"a":[],"b":[[]],"c":{"d":{}},"e":"x"}})", {"b", "c"}},
      {R"({"id":1,"args":[[[]]]})", {"*"}},
      {R"({"id":1,"args":[[]]})", {}},
      {R"({"id":[[[]]],"args":{}})", {}, true},
      {R"({"cmd":"x","other":{"a":{"b":[]}}})", {}, true},
      {R"([[[[]]]])", {}, true},
      {R"([1, "two"])", {}, true},
      {R"("text")", {}, true},
      {R"({"id":1,"args":{"a":[[)", {}, true},
      {R"({"id":1,"args":{}} x)", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const json call = read_call(c.text, 3);
    ASSERT_EQ(call.is_discarded(), c.refused);
    if (c.refused) continue;
    EXPECT_EQ(call["id"], 1);
    if (c.too_deep == std::vector<std::string>{"*"}) {
      EXPECT_TRUE(is_too_deep(call["args"]));
      continue;
    }
    if (!call["args"].is_object()) {
      EXPECT_EQ(call["args"], json::parse(c.text)["args"]);
      continue;
    }
    for (const auto& [name, value] : call["args"].items()) {
      const bool marked = std::find(c.too_deep.begin(), c.too_deep.end(), name) != c.too_deep.end();
      EXPECT_EQ(is_too_deep(value), marked) << name;
      if (!marked) {
        EXPECT_EQ(value, json::parse(c.text)["args"][name]) << name;
      }
    }
  }
}

TEST(CallText, HundredThousandLevelsAndNulBytes) {
  // At 100000 levels the argument is still only marked, while the same depth under "id" refuses
  // the call.
  const json deep = read_call(R"({"id":7,"cmd":"c","args":{"key":)" + nested(100'000) + "}}");
  ASSERT_TRUE(deep.is_object());
  EXPECT_EQ(deep["id"], 7);
  EXPECT_TRUE(is_too_deep(deep["args"]["key"]));
  EXPECT_TRUE(read_call(R"({"id":)" + nested(100'000) + "}").is_discarded());

  // The JSON library would end the text at the NUL and take the value before it.
  EXPECT_TRUE(split_call_text(std::string("{\"cmd\":\"c\"}\0{", 13)).head.is_discarded());
  EXPECT_FALSE(is_too_deep(json::binary({})));
}

TEST(CallText, NestingIsCountedOutsideStrings) {
  struct Case {
    std::string text;
    std::size_t bound;
    bool within;
  };
  // Depth counts nested brackets, so "[]" has depth 1 and fails bound 0. Brackets inside strings,
  // after an escaped quote too, add nothing.
  const Case cases[] = {
      {"1", 0, true},
      {"[]", 0, false},
      {R"({"a":[{}]})", 3, true},
      {R"({"a":[{}]})", 2, false},
      {R"(["[[[[", "\"[[["])", 1, true},
      {nested(600), 510, false},
  };
  for (const auto& c : cases) EXPECT_EQ(nests_within(c.text, c.bound), c.within) << c.text << " " << c.bound;
}

}  // namespace
}  // namespace quarvel::launcher
