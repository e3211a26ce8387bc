#include "core/json-scan.h"

#include "core/json-text.h"

#include <locale.h>
#include <clocale>
#include <cmath>

namespace quarvel::core::json_scan_detail {

bool is_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p != end) {
    const Utf8Lead lead = utf8_lead(*p);
    if (!lead.valid) return false;
    if (lead.follow > 0) {
      // The lead needs `follow` bytes after it, so fewer than follow+1 bytes left fails. The first
      // follower's range rules out overlong and surrogate forms: E0 80 is refused because E0 asks
      // for A0-BF.
      if (static_cast<std::size_t>(end - p) <= lead.follow || p[1] < lead.low || p[1] > lead.high) return false;
      for (std::size_t i = 2; i <= lead.follow; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF) return false;
      }
    }
    p += 1 + lead.follow;
  }
  return true;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool read_double(const std::string& text, double& out) {
  // One C locale for the process, made on first use and never freed.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  if (c_locale == nullptr) return false;
  // A text such as 1e400 reads as infinity and is refused, while 1e-400 reads as 0 and passes.
  out = strtod_l(text.c_str(), nullptr, c_locale);
  return std::isfinite(out);
}

}  // namespace quarvel::core::json_scan_detail
