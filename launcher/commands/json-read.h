// Reading typed values out of parsed JSON with the reader's descriptions of a
// mismatch ("invalid type: integer `5`, expected a string").
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace quarvel::launcher {

// How a value shows in a mismatch: `string "x"`, `integer `3``,
// `floating point `2.5``, `boolean `true``, `null`, `map`, `sequence`.
[[nodiscard]] std::string describe_json_value(const nlohmann::json& value);

// "invalid type: <value described>, expected <expected>".
[[nodiscard]] std::string invalid_type(const nlohmann::json& value, std::string_view expected);

// Compact JSON text (no white space between tokens); ill-formed UTF-8 in
// strings shows as U+FFFD instead of failing.
[[nodiscard]] std::string compact_json(const nlohmann::json& value);

}  // namespace quarvel::launcher
