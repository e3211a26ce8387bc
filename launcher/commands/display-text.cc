/*
 * Converts raw bytes, such as a path's native form, to UTF-8 by copying well-formed sequences and
 * putting one U+FFFD in place of each ill-formed prefix.
 */
#include "launcher/commands/display-text.h"

#include "core/json-text.h"

namespace quarvel::launcher {

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    const core::Utf8Lead utf8 = core::utf8_lead(lead);
    // An invalid lead byte gets need 0, so complete stays false and it becomes one U+FFFD that
    // consumes one byte.
    const std::size_t need = utf8.valid ? utf8.follow : 0;
    const unsigned char low = utf8.low;
    const unsigned char high = utf8.high;
    std::size_t taken = 1;
    bool complete = need > 0;
    for (std::size_t k = 0; k < need; ++k) {
      if (i + taken >= bytes.size()) {
        complete = false;
        break;
      }
      const auto next = static_cast<unsigned char>(bytes[i + taken]);
      const unsigned char lo = k == 0 ? low : 0x80;
      const unsigned char hi = k == 0 ? high : 0xBF;
      if (next < lo || next > hi) {
        complete = false;
        break;
      }
      ++taken;
    }
    if (complete) out.append(bytes.substr(i, taken));
    else out.append(kReplacement);
    // taken counts the lead plus the continuation bytes accepted before a break, so a cut-off
    // three-byte sequence of two bytes becomes one U+FFFD.
    i += taken;
  }
  return out;
}

std::string display_path(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace quarvel::launcher
