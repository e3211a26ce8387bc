/*
 * Checks scan_json, an event-driven JSON reader, against nlohmann::json's own parser. For each
 * text, both must accept or both must refuse, and an accepted text must build the same tree in
 * both. The scanned helper reads every text twice: once as one view, and once fed a byte at a time
 * through test::JsonPieces. Both reads must agree, so a token split across pieces reads the same
 * as a whole one. The other tests cover a NUL byte after the value, where the expected result
 * differs from the library's, and a handler that stops the read early.
 */
#include "core/json-scan.h"
#include "tests/support/json-pieces.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace quarvel::core {
namespace {

using nlohmann::json;

// What the quick reader makes of `text`, whole and a byte at a time: the tree,
// or discarded; both must agree.
json scanned(std::string_view text) {
  // JsonTreeEvents turns the scanner's callbacks into a tree in tree.root, which is what the
  // comparisons below look at.
  JsonTreeEvents whole;
  const bool ok = scan_json(text, whole);
  JsonTreeEvents bytes;
  // A piece size of 1 makes every token, escape and multi-byte UTF-8 sequence straddle a piece
  // boundary.
  test::JsonPieces in(text, 1);
  EXPECT_EQ(scan_json(in, bytes), ok) << text;
  // A refused text becomes a discarded value, the same marker json::parse returns with exceptions
  // off, so the caller can compare the two directly.
  if (!ok) return json(json::value_t::discarded);
  EXPECT_EQ(bytes.tree.root, whole.tree.root) << text;
  return std::move(whole.tree.root);
}

TEST(JsonScan, TakesAndRefusesWhatTheLibraryDoes) {
  const std::vector<std::string> texts = {
      // Taken.
      R"({"a":1,"b":[true,false,null],"c":{"d":"e"},"a":2})",
      " \t\r\n[ 1 , -2 , 0 , -0 , 3.25 , -1e3 , 2E+2 , 5e-1 ]\n",
      R"(["\"\\\/\b\f\n\r\t", "\u0041\u00e9\u4e2d\ud83d\ude00", "Привет", "€𝄞"])",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "-9223372036854775809",
      "1e-400",
      R"("")",
      "[]",
      "{}",
      "[[[]]]",
      "\xEF\xBB\xBF{\"bom\":1}",
      R"({"files":{"a/b.dat":{"size":65536,"sha256":"aa30","mtime":1797449341840292113}},"complete":true})",
      // Refused.
      "",
      " ",
      "[",
      "]",
      "{",
      R"({"a"})",
      R"({"a":})",
      R"({"a":1,})",
      "[1,]",
      "[,1]",
      R"({,"a":1})",
      "[1 2]",
      "01",
      "-",
      "1.",
      ".5",
      "1e",
      "+1",
      "1e400",
      "-1e400",
      "tru",
      "nul",
      "True",
      "NaN",
      "[1]x",
      "1 2",
      R"({"a":1}})",
      R"("\x")",
      R"("\u12")",
      R"("\ud800")",
      R"("\udc00")",
      R"("\ud800\u0041")",
      "\"a\tb\"",
      "\"a\nb\"",
      std::string("\"a\0b\"", 5),
      "\"\xC0\xAF\"",
      "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xE2\x82\"",
      "\"\x80\"",
      "\"\xFF\"",
      "\xEF\xBB{}",
      "'a'",
      "[\"unterminated]",
      R"({"a":1 "b":2})",
      R"({1:2})",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    // A null callback and allow_exceptions set to false make json::parse return a discarded value
    // on bad input instead of throwing.
    const json expected = json::parse(text, nullptr, false);
    const json got = scanned(text);
    // Accepting and refusing must match before the values are compared; the assert stops this test
    // at the first text where they differ.
    ASSERT_EQ(got.is_discarded(), expected.is_discarded());
    if (!expected.is_discarded()) {
      EXPECT_EQ(got, expected);
    }
  }
}

TEST(JsonScan, ANulByteAfterTheValueIsRefused) {
  // The library reads it as the end of the text and takes the value before it.
  EXPECT_TRUE(scanned(std::string("[1]\0", 4)).is_discarded());
  EXPECT_TRUE(scanned(std::string("[1]\0 ", 5)).is_discarded());
}

TEST(JsonScan, AHandlerThatStopsEndsTheRead) {
  // Only key is overridden. Returning false from it must make scan_json return false rather than
  // carry on to the end of the object.
  struct StopAtKey : JsonNoEvents {
    bool key(string_t& k) { return k != "stop"; }
  } handler;
  EXPECT_TRUE(scan_json(std::string_view(R"({"go":1})"), handler));
  // The same handler object serves both reads, so the first read must leave nothing behind that
  // changes the second.
  EXPECT_FALSE(scan_json(std::string_view(R"({"stop":1})"), handler));
}

}  // namespace
}  // namespace quarvel::core
