// Texts as people see them: paths as the front end shows them (UTF-8 text in
// which every ill-formed byte sequence shows as U+FFFD), and texts cut to
// the size of a native box.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quarvel::launcher {

// Each maximal ill-formed subsequence becomes one U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

[[nodiscard]] std::string display_path(const std::filesystem::path& path);

// The start of `text` as a box of bounded size shows it: at most `max_chars`
// characters on at most `max_lines` lines (line feed, carriage return, line
// and paragraph separators start a new one), then "…" when anything was
// left out. Ill-formed bytes show as U+FFFD. Reads only as much of `text`
// as it keeps.
[[nodiscard]] std::string bounded_text(std::string_view text, std::size_t max_chars, std::size_t max_lines);

}  // namespace quarvel::launcher
