// Unsigned 128-bit integers for file times in nanoseconds.
#pragma once

#include <string>

namespace quarvel::core {

__extension__ typedef unsigned __int128 uint128;

// Plain decimal digits, no sign or separators ("0" for zero).
std::string to_decimal(uint128 value);

// Appends the same digits to `out`.
void append_decimal(std::string& out, uint128 value);

}  // namespace quarvel::core
