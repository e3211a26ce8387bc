/*
 * Writes the JSON text pieces that the signed manifest bytes are made of: escaped strings and
 * decimal integers of up to 128 bits.
 */
#include "core/json-text.h"

#include "core/uint128.h"

#include <iterator>

namespace quarvel::core {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t plain_from = 0;  // start of the run of bytes copied as they are
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out.append(text, plain_from, i - plain_from);
    plain_from = i + 1;
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0x0F]);
    }
  }
  out.append(text, plain_from);
  out.push_back('"');
}

void append_decimal(std::string& out, uint128 value) {
  char digits[40];  // 2^128 - 1 has 39 digits
  char* first = std::end(digits);
  // Digits are written backwards from the buffer's end. The do-while makes 0 give "0", and 120
  // places 0, 2 and 1 from right to left to give "120".
  do {
    *--first = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  out.append(first, std::end(digits));
}

std::string to_decimal(uint128 value) {
  std::string digits;
  append_decimal(digits, value);
  return digits;
}

}  // namespace quarvel::core
