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

}  // namespace quarvel::core
