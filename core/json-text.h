// Byte-exact JSON text pieces shared by the signed manifest form and the
// install state file.
#pragma once

#include <cstddef>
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
// What a UTF-8 lead byte asks of the bytes after it: how many follow (0 for
// ASCII), and the range of the first of them (the others are 0x80-0xBF).
// `valid` is false for a byte that leads no well-formed sequence: overlong
// forms, surrogates and code points above U+10FFFF are ruled out this way.
struct Utf8Lead {
  bool valid = true;
  std::size_t follow = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
};
[[nodiscard]] constexpr Utf8Lead utf8_lead(unsigned char lead) {
  if (lead < 0x80) return {};
  if (lead >= 0xC2 && lead <= 0xDF) return {true, 1};
  if (lead >= 0xE0 && lead <= 0xEF) {
    return {true, 2, static_cast<unsigned char>(lead == 0xE0 ? 0xA0 : 0x80),
            static_cast<unsigned char>(lead == 0xED ? 0x9F : 0xBF)};
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    return {true, 3, static_cast<unsigned char>(lead == 0xF0 ? 0x90 : 0x80),
            static_cast<unsigned char>(lead == 0xF4 ? 0x8F : 0xBF)};
  }
  return {false};
}

[[nodiscard]] constexpr bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace quarvel::core
