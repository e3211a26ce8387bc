#include "core/changes.h"

#include "core/beneath.h"
#include "core/scan.h"

#include <unistd.h>

namespace quarvel::core {

namespace fs = std::filesystem;

std::vector<std::string> changed_files(const InstallState& record, const fs::path& game_dir) {
  std::vector<std::string> changed;
  const auto root = open_folder(game_dir);
  for (const auto& [rel, recorded] : record.files) {
    if (!root || !safe_join(game_dir, rel)) {
      changed.push_back(rel);
      continue;
    }
    // A link, FIFO or anything else that is not a plain file here is changed.
    const auto seen = stat_regular_beneath(root->get(), rel);
    if (!seen || static_cast<std::uint64_t>(seen->st_size) != recorded.size || mtime_ns(*seen) != recorded.mtime) {
      changed.push_back(rel);
    }
  }
  return changed;
}

std::uint64_t uninstall_files(const fs::path& game_dir) {
  std::uint64_t removed = 0;
  const auto root = open_folder(game_dir);
  if (!root) return 0;
  if (auto record = load_install_state(game_dir)) {
    // The record itself goes last, with the `.quarvel` folder. Marked
    // incomplete first, it lists a game whose removal stopped half-way (the
    // process killed) as incomplete, which no launch starts, rather than
    // complete with its files gone. A record that cannot be rewritten does
    // not keep the files.
    if (record->complete) {
      record->complete = false;
      (void)save_install_state(game_dir, *record);
    }
    for (const auto& [rel, recorded] : record->files) {
      if (!safe_join(game_dir, rel)) continue;
      // unlink removes files only (never a folder of that name), and a link
      // itself, never what it points at; the file's own write bits do not
      // guard it, so a read-only file goes as well.
      if (remove_file_beneath(root->get(), rel)) ++removed;
      // Folders emptied by an earlier, interrupted removal go as well.
      prune_empty_dirs(root->get(), rel);
    }
  }
  remove_tree_at(root->get(), kStateFolder);
  ::rmdir(game_dir.c_str());  // only succeeds when the directory is empty
  return removed;
}

}  // namespace quarvel::core
