/*
 * Lays out a fake game install in a folder and saves a complete install record for it through
 * core::save_install_state, so tests can start from an installed game.
 */
#include "tests/support/fake-game.h"

#include "core/scan.h"

#include <fstream>
#include <stdexcept>

namespace quarvel::test {

namespace fs = std::filesystem;

core::InstallState install_fake_game(const fs::path& dir, std::vector<std::string> args) {
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "data");
  fs::copy_file(QUARVEL_FAKE_GAME, dir / "bin" / "game", fs::copy_options::overwrite_existing);
  fs::permissions(dir / "bin" / "game", fs::perms(0644));
  std::ofstream(dir / "data" / "level.dat") << "level";
  core::InstallState state;
  // The game name is the last component of the folder path.
  state.game = dir.filename().string();
  state.branch = "main";
  state.build_id = "b1";
  state.version = "1.0";
  state.executable = "bin/game";
  state.args = std::move(args);
  for (const std::string rel : {"bin/game", "data/level.dat"}) {
    const auto seen = core::file_size_and_mtime(dir / rel);
    // Sizes and modification times come from the two files just written; a missing one aborts with
    // an exception.
    if (!seen) throw std::runtime_error("cannot read " + rel);
    // The recorded hash is 64 zero digits, not the file's real digest.
    state.files[rel] = core::LocalFile{seen->first, std::string(64, '0'), seen->second};
  }
  state.complete = true;
  if (!core::save_install_state(dir, state)) throw std::runtime_error("cannot record the install");
  return state;
}

}  // namespace quarvel::test
