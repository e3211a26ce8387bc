// Desktop entries (the XDG Desktop Entry format) that start this program:
// the URL-scheme handler and the autostart entry are both written here.
#pragma once

#include "core/result.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarvel::launcher {

struct DesktopEntry {
  std::string name{};
  std::filesystem::path program{};
  std::vector<std::string> args{};  // after the program, each quoted
  std::string field_code{};         // appended unquoted (e.g. "%u"); empty: none
  // Keys after Exec and Terminal, in order.
  std::vector<std::pair<std::string, std::string>> keys{};
};

// One command-line argument quoted for a desktop entry's Exec key (quoting
// rules of the Desktop Entry specification, then the key-file escapes).
[[nodiscard]] std::string desktop_exec_argument(std::string_view argument);

// Writes "[Desktop Entry]" with Type=Application, Name, Exec, Terminal=false
// and the entry's own keys to `file`, through a temporary file and a rename
// (the folder is created). Refuses, writing nothing, when any value holds a
// control character: a line feed in a program path would start a key of its
// own, and another Exec key would run whatever it names.
[[nodiscard]] expected<void, std::string> write_desktop_entry(const std::filesystem::path& file,
                                                              const DesktopEntry& entry);

}  // namespace quarvel::launcher
