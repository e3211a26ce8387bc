/*
 * Writes, removes and checks a desktop entry in the "autostart" folder of a configuration home so
 * that the program starts at login. Autostart keeps the config home, the program path and the
 * arguments. entry_path names the file after the build's app identifier, and enable, disable and
 * is_enabled all act on that one path. enable quotes every part with desktop_exec_argument, writes
 * the entry to a ".tmp" sibling and renames that file over the entry.
 */
#include "launcher/autostart.h"

#include "quarvel/build-config.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace quarvel::launcher {

// Inside double quotes, '"', '`', '$' and '\' each get a backslash and '%' is doubled, so a$b%c
// becomes "a\$b%%c" before the second pass below.
std::string desktop_exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  // The key file itself escapes backslashes once more.
  std::string escaped;
  for (const char c : quoted) {
    // Every backslash is doubled, including those added above, so "a\$b" is stored as "a\\$b" in
    // the file.
    if (c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

Autostart::Autostart(std::filesystem::path config_home, std::filesystem::path program, std::vector<std::string> args)
    : config_home_(std::move(config_home)), program_(std::move(program)), args_(std::move(args)) {}

std::filesystem::path Autostart::entry_path() const {
  return config_home_ / "autostart" / (std::string(build::kAppIdentifier) + ".desktop");
}

// Line breaks are refused because a newline would end the Exec= line and begin a new key in the
// entry.
expected<void, std::string> Autostart::enable() const {
  for (const auto& part : args_) {
    if (part.find_first_of("\n\r") != std::string::npos) return unexpected(std::string("invalid autostart argument"));
  }
  if (program_.string().find_first_of("\n\r") != std::string::npos) {
    return unexpected(std::string("invalid program path"));
  }
  std::string exec = desktop_exec_argument(program_.string());
  for (const auto& arg : args_) exec += " " + desktop_exec_argument(arg);

  const auto path = entry_path();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return unexpected(ec.message());
  // The entry is written beside its final path and then renamed, so a failed write leaves any
  // earlier entry as it was.
  const auto temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << "[Desktop Entry]\nType=Application\nName=Quarvel\nExec=" << exec
        << "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    if (!out.flush()) return unexpected(std::string("cannot write ") + temp + ": " + std::strerror(errno));
  }
  std::filesystem::rename(temp, path, ec);
  if (ec) return unexpected(ec.message());
  return {};
}

expected<void, std::string> Autostart::disable() const {
  std::error_code ec;
  // The error_code overload of remove reports no error for a missing file, so disabling twice
  // succeeds.
  std::filesystem::remove(entry_path(), ec);
  if (ec) return unexpected(ec.message());
  return {};
}

bool Autostart::is_enabled() const {
  std::error_code ec;
  // Any error while checking, such as an unreadable folder, counts as not enabled.
  return std::filesystem::is_regular_file(entry_path(), ec);
}

}  // namespace quarvel::launcher
