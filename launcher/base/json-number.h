// Floating-point numbers in JSON text: the shortest decimal digits that read
// back to the same double, always with a decimal point or an exponent
// (5 -> "5.0", 1e21 -> "1e21", 0.00001 -> "1e-5"). Locale-independent.
#pragma once

#include <string>

namespace quarvel::launcher {

// `value` must be finite.
[[nodiscard]] std::string shortest_json_double(double value);

}  // namespace quarvel::launcher
