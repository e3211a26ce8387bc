// The quick JSON reader against the JSON library. Properties:
// - a text without a NUL byte is taken exactly when the library takes it, and
//   then builds the same tree, whole and in pieces of a few bytes;
// - a text with a NUL byte is refused (the library reads it as the end).
#include "core/json-scan.h"
#include "core/json-text.h"
#include "fuzz/fuzz-support.h"
#include "tests/support/json-pieces.h"

#include <nlohmann/json.hpp>

using namespace quarvel;
using fuzz::require;
using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::input_text(data, size);
  core::JsonTreeEvents whole;
  const bool taken = core::scan_json(text, whole);
  core::JsonTreeEvents pieces;
  test::JsonPieces in(text, 1 + size % 7);
  require(core::scan_json(in, pieces) == taken, "whole and in pieces agree");
  if (core::holds_nul(text)) {
    require(!taken, "a text with a NUL byte is refused");
    return 0;
  }
  const json expected = json::parse(text, nullptr, false);
  require(taken == !expected.is_discarded(), "taken exactly when the library takes it");
  if (taken) {
    require(whole.tree.root == expected, "the same tree as the library's");
    require(pieces.tree.root == expected, "the same tree in pieces");
  }
  return 0;
}
