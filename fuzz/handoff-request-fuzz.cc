// The hand-off endpoint's request line from any bytes. Property: the path it
// takes is exactly what GLib's UTF-8 reading gives for the same line: nothing
// when the line is not UTF-8, else the second piece between runs of white
// space (GLib's space test plus U+000B and U+0085, which together make
// Unicode's White_Space), or empty when there is none.
#include "fuzz/fuzz-support.h"
#include "launcher/games/handoff-server.h"

#include <glib.h>

#include <vector>

namespace {

using namespace quarvel;
using fuzz::require;

// GLib refuses a NUL byte inside a checked length; UTF-8 allows it.
bool valid_utf8(std::string_view text) {
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t nul = std::min(text.find('\0', from), text.size());
    if (!g_utf8_validate_len(text.data() + from, nul - from, nullptr)) return false;
    from = nul + 1;
  }
  return true;
}

bool is_white_space(gunichar c) { return c == 0x0B || c == 0x85 || g_unichar_isspace(c); }

std::string_view second_piece(std::string_view line) {
  std::vector<std::string_view> pieces;
  const char* start = nullptr;
  const char* const end = line.data() + line.size();
  for (const char* at = line.data(); at < end; at = g_utf8_next_char(at)) {
    const gunichar c = *at == '\0' ? 0 : g_utf8_get_char(at);
    if (is_white_space(c)) {
      if (start != nullptr) pieces.emplace_back(start, static_cast<std::size_t>(at - start));
      start = nullptr;
    } else if (start == nullptr) {
      start = at;
    }
  }
  if (start != nullptr) pieces.emplace_back(start, static_cast<std::size_t>(end - start));
  return pieces.size() >= 2 ? pieces[1] : std::string_view{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line = fuzz::input_text(data, size);
  const auto path = launcher::handoff_request_path(line);
  require(path.has_value() == valid_utf8(line), "only a UTF-8 line has a path");
  if (path) require(*path == second_piece(line), "the path is the second piece");
  return 0;
}
