/*
 * Builds the text of a desktop entry and writes it in place of any previous one. Every value is
 * checked for control characters first, and the Exec line is assembled from quoted arguments plus
 * the unquoted field code. The text reaches the target only by renaming a finished temporary file.
 */
#include "launcher/config/desktop-entry.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace quarvel::launcher {
namespace {

bool has_control_character(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Tab and line feed are caught here too; bytes of 0x80 and above pass, so UTF-8 text is
    // accepted.
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

}  // namespace

std::string desktop_exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    // A percent is doubled so it is not read as a field code; e.g. 50% becomes "50%%" inside the
    // quotes.
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  // The key file itself escapes backslashes once more.
  std::string escaped;
  // Example: the argument a"b becomes "a\"b" after quoting and "a\\"b" after this pass.
  for (const char c : quoted) {
    if (c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

expected<void, std::string> write_desktop_entry(const std::filesystem::path& file, const DesktopEntry& entry) {
  if (has_control_character(entry.program.native())) {
    return unexpected("program path with a control character: " + entry.program.string());
  }
  std::vector<std::string_view> values = {entry.name, entry.field_code};
  for (const auto& arg : entry.args) values.push_back(arg);
  for (const auto& [key, value] : entry.keys) {
    values.push_back(key);
    values.push_back(value);
  }
  for (const auto value : values) {
    if (has_control_character(value)) return unexpected(std::string("desktop entry value with a control character"));
  }

  std::string exec = desktop_exec_argument(entry.program.native());
  for (const auto& arg : entry.args) exec += " " + desktop_exec_argument(arg);
  if (!entry.field_code.empty()) exec += " " + entry.field_code;
  std::string text = "[Desktop Entry]\nType=Application\nName=" + entry.name + "\nExec=" + exec + "\nTerminal=false\n";
  for (const auto& [key, value] : entry.keys) text += key + "=" + value + "\n";

  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return unexpected(file.parent_path().string() + ": " + ec.message());
  // The temporary file sits beside the target, so the rename stays within one folder and a reader
  // sees either the old entry or the complete new one.
  const std::string temp = file.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return unexpected("cannot write " + temp + ": " + std::strerror(errno));
  }
  std::filesystem::rename(temp, file, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return unexpected(file.string() + ": " + ec.message());
  }
  return {};
}

}  // namespace quarvel::launcher
