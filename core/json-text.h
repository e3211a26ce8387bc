// Byte-exact JSON text pieces shared by the signed manifest form and the
// install state file.
#pragma once

#include <string>
#include <string_view>

namespace quarvel::core {

// Appends `text` as a JSON string: '"' and '\\' escaped with a backslash,
// U+0008/9/A/C/D as \b \t \n \f \r, every other byte below 0x20 as \u00xx
// (lowercase hex), everything else (including '/', 0x7F and UTF-8) as is.
void append_json_string(std::string& out, std::string_view text);

// The JSON library takes a NUL byte for the end of its input, so a value
// followed by a NUL and anything at all would read as the value alone. No
// JSON text holds a raw NUL: readers of outside text refuse one first.
[[nodiscard]] constexpr bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace quarvel::core
