/*
 * Formats a finite double as JSON number text that always shows a decimal point or an exponent. It
 * takes the shortest round-trip scientific digits from std::to_chars and splits them into sign,
 * digits and exponent. It then lays them out again by the position of the decimal point.
 */
#include "launcher/base/json-number.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace quarvel::launcher {

std::string shortest_json_double(double value) {
  // Shortest round-trip digits in scientific form: "d[.ddd]e<sign><exp>".
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));

  std::string out;
  if (!text.empty() && text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits;
  // For 1234.5, to_chars gives "1.2345e+03": digits "12345" and exponent 3, so point is 4 and the
  // second branch yields "1234.5".
  for (const char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exp_text = text.substr(e + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  // Zero of either sign yields "0.0" or "-0.0", because the sign was already copied to out.
  if (digits == "0") return out + "0.0";
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  // For 5e2 the digits are "5" and point is 3, giving "500.0". A point past 16 switches to
  // exponent form, so 1e21 gives "1e21".
  if (length <= point && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (0 < point && point <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (-5 < point && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    // Exponent form keeps one digit before the point, so 1.5e300 gives "1.5e300".
    out.push_back(digits.front());
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(point - 1);
  }
  return out;
}

}  // namespace quarvel::launcher
