// The user's settings and their file, settings.json in the application's
// configuration folder: a strict reader that falls back to the defaults and
// an exact pretty writer.
#pragma once

#include "core/errors.h"
#include "core/result.h"
#include "launcher/state/app-dirs.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quarvel::launcher {

// Fields in declared order: the order of the file's keys and of the array form.
struct Settings {
  std::string api_url;
  std::optional<std::string> library_dir;  // null or empty: the default library
  std::uint64_t concurrency = 6;           // stored as given; clamped where used
  std::optional<double> max_mbps;          // MiB/s; null: no cap
  bool close_to_tray = true;
  bool start_minimized = false;
  bool starfield = true;
  bool discord_rpc = true;
  bool notifications = true;
  std::map<std::string, std::string> branches;  // slug -> branch name

  friend bool operator==(const Settings&, const Settings&) = default;
};

enum class SettingsField {
  ApiUrl,
  LibraryDir,
  Concurrency,
  MaxMbps,
  CloseToTray,
  StartMinimized,
  Starfield,
  DiscordRpc,
  Notifications,
  Branches,
  Ignored,
};

[[nodiscard]] Settings default_settings();

// The ten keys, matched exactly; anything else is Ignored.
[[nodiscard]] SettingsField settings_field_from_str(std::string_view name);

// Reads settings from a parsed value: an object by member name or an array of
// at most ten values in field order; missing fields take their defaults. The
// error is the reader's description of the first mismatch.
[[nodiscard]] expected<Settings, std::string> settings_from_json(const nlohmann::json& value);

// Reads the settings file's text strictly: one JSON value with white space
// around it, no byte-order mark, no known key twice, nesting below 128.
[[nodiscard]] expected<Settings, std::string> parse_settings_text(std::string_view text);

// The file's exact text: two-space pretty JSON in field order, no final newline.
[[nodiscard]] std::string settings_file_text(const Settings& settings);

// <config home>/<identifier>/settings.json.
[[nodiscard]] std::filesystem::path settings_path(const AppDirs& dirs);

// The file's settings, or the defaults when it is missing or unusable in any
// way; a value that check_settings_values refuses takes its default, the
// other fields stay as the file has them. Never writes.
[[nodiscard]] Settings load_settings(const AppDirs& dirs);

// Writes settings.json through settings.json.tmp and one rename, creating the
// folder when needed.
[[nodiscard]] expected<void, core::IoError> save_settings_file(const Settings& settings, const AppDirs& dirs);

// What the front end may not store: a `library_dir` that is not an absolute
// path or names the root folder, also through links (an empty one stands for
// the default), and an `api_url` that is not an http or https address. The
// error is the reader's description of the refused value.
[[nodiscard]] expected<void, std::string> check_settings_values(const Settings& settings);

// `settings` with each value that check_settings_values refuses replaced by
// its default.
[[nodiscard]] Settings with_checked_values(Settings settings);

// `library_dir` when set and not empty, else <data home>/<identifier>/games.
[[nodiscard]] std::filesystem::path effective_library_dir(const Settings& settings, const AppDirs& dirs);

}  // namespace quarvel::launcher
