// The demo game's window: the game's title, the player's name and a clock
// of the time played. Main thread only.
#pragma once

#include <optional>
#include <string>

namespace quarvel::demo {

struct WindowContent {
  std::string title;
  std::string player;
};

// Shows the window and runs until it is closed, or for `seconds` when given.
// Answers false when no display could be opened.
[[nodiscard]] bool run_game_window(const WindowContent& content, std::optional<unsigned> seconds);

}  // namespace quarvel::demo
