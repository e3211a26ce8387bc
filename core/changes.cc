#include "core/changes.h"

#include "core/scan.h"

#include <system_error>

#include <unistd.h>

namespace quarvel::core {

namespace fs = std::filesystem;

std::vector<std::string> changed_files(const InstallState& record, const fs::path& game_dir) {
  std::vector<std::string> changed;
  for (const auto& [rel, recorded] : record.files) {
    const auto target = safe_join(game_dir, rel);
    if (!target) {
      changed.push_back(rel);
      continue;
    }
    const auto seen = file_size_and_mtime(*target);
    if (!seen || seen->first != recorded.size || seen->second != recorded.mtime) changed.push_back(rel);
  }
  return changed;
}

std::uint64_t uninstall_files(const fs::path& game_dir) {
  std::uint64_t removed = 0;
  if (const auto record = load_install_state(game_dir)) {
    for (const auto& [rel, recorded] : record->files) {
      const auto target = safe_join(game_dir, rel);
      if (!target) continue;
      // unlink removes files only (never a folder of that name); the file's
      // own write bits do not guard it, so a read-only file goes as well.
      if (::unlink(target->c_str()) != 0) continue;
      prune_empty_dirs(game_dir, *target);
      ++removed;
    }
  }
  std::error_code ec;
  fs::remove_all(state_dir(game_dir), ec);
  ::rmdir(game_dir.c_str());  // only succeeds when the directory is empty
  return removed;
}

}  // namespace quarvel::core
