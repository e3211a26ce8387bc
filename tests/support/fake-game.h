// Installed copies of the game stand-in (tests/tools/fake-game.cc).
#pragma once

#include "core/state.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quarvel::test {

// Puts the stand-in at <dir>/bin/game without execute permission (as a
// download leaves it) and a data file at data/level.dat, and records both in
// a complete install record whose executable is bin/game with `args`.
core::InstallState install_fake_game(const std::filesystem::path& dir, std::vector<std::string> args);

}  // namespace quarvel::test
