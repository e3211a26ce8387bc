// Paths as the front end sees them: UTF-8 text in which every ill-formed
// byte sequence shows as U+FFFD.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quarvel::launcher {

// Each maximal ill-formed subsequence becomes one U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

[[nodiscard]] std::string display_path(const std::filesystem::path& path);

}  // namespace quarvel::launcher
