// What changed on disk since an install, and removing an install.
#pragma once

#include "core/state.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quarvel::core {

// Recorded paths whose file is gone or whose size or time differs from the
// record, in the record's order. Reads metadata only.
[[nodiscard]] std::vector<std::string> changed_files(const InstallState& record, const std::filesystem::path& game_dir);

// Removes the recorded files, the folders above them that are left empty and
// the `.quarvel` folder; answers how many recorded files were removed. The
// record is marked incomplete before the first file goes.
std::uint64_t uninstall_files(const std::filesystem::path& game_dir);

}  // namespace quarvel::core
