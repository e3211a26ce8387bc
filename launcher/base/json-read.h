// Reading typed values out of parsed JSON with the reader's descriptions of a
// mismatch ("invalid type: integer `5`, expected a string").
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::launcher {

// How a value shows in a mismatch: `string "x"`, `integer `3``,
// `floating point `2.5``, `boolean `true``, `null`, `map`, `sequence`.
[[nodiscard]] std::string describe_json_value(const nlohmann::json& value);

// "invalid type: <value described>, expected <expected>".
[[nodiscard]] std::string invalid_type(const nlohmann::json& value, std::string_view expected);

// One member of a JSON object text: its name and the text of its value,
// which is not read (so not checked either: a reader of that text does it).
struct JsonMemberText {
  std::string name;
  std::string_view value;
};

// The members of the JSON object `text`, found without reading their values,
// so that a large value can be read straight from its text; nothing when the
// text is not an object. A name given twice keeps its last value, as the
// JSON reader does.
[[nodiscard]] std::optional<std::vector<JsonMemberText>> object_member_texts(std::string_view text);

// Compact JSON text (no white space between tokens); ill-formed UTF-8 in
// strings shows as U+FFFD instead of failing.
[[nodiscard]] std::string compact_json(const nlohmann::json& value);

}  // namespace quarvel::launcher
