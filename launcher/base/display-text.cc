/*
 * Turns any bytes into well-formed UTF-8 for display and cuts text to a bounded size. utf8_lossy
 * walks the bytes once, taking the allowed range of each first continuation byte from
 * core::utf8_lead. display_path passes a path's native bytes to utf8_lossy. bounded_text cleans
 * only a prefix of its input, then counts characters and line breaks in the cleaned text.
 */
#include "launcher/base/display-text.h"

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
    // An invalid lead byte gets need 0, so complete stays false and that byte alone becomes one
    // U+FFFD.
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
      // The first continuation byte must lie in the lead's own range from utf8_lead, and later
      // ones in 0x80–0xBF. For E2 28, 28 is out of range, so only E2 is taken and replaced.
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
    // taken counts the lead byte plus the continuation bytes that were accepted, so a byte that
    // broke the sequence is read again as a new start.
    i += taken;
  }
  return out;
}

std::string display_path(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

std::string bounded_text(std::string_view text, std::size_t max_chars, std::size_t max_lines) {
  // A character takes at most four bytes, so this much of the text holds
  // more characters than are kept (a sequence cut at its end shows past them).
  const std::size_t window = max_chars < text.size() / 4 ? (max_chars + 1) * 4 : text.size();
  // For max_chars 10 and a 100-byte text the window is 44 bytes; when the window cuts the text,
  // clean holds more than max_chars characters, so the ellipsis follows.
  std::string clean = utf8_lossy(text.substr(0, window));
  std::size_t chars = 0;
  std::size_t lines = 1;
  std::size_t at = 0;
  while (at < clean.size() && chars < max_chars) {
    const auto lead = static_cast<unsigned char>(clean[at]);
    // clean is well-formed, so the lead byte alone gives the width.
    const std::size_t width = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::string_view character(clean.data() + at, width);
    // A carriage return and the line feed after it are one break.
    const bool breaks = character == "\r" || character == "\u2028" || character == "\u2029" ||
                        (character == "\n" && (at == 0 || clean[at - 1] != '\r'));
    // The break that would open line max_lines + 1 stops the text before it, and that break is not
    // counted.
    if (breaks && lines == max_lines) break;
    if (breaks) ++lines;
    ++chars;
    at += width;
  }
  if (at == clean.size()) return clean;
  return clean.substr(0, at) + "\u2026";
}

}  // namespace quarvel::launcher
