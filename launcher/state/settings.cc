/*
 * Reads and writes the settings file as JSON. parse_settings_text first rejects a byte-order mark,
 * NUL bytes, nesting beyond the limit and repeated known keys. settings_from_json then fills a
 * Settings, starting from defaults, from either an object by field name or an array by field
 * position; unknown names are skipped. load_settings falls back to defaults when the file is
 * missing or unparsable, and it resets an invalid library_dir or api_url. save_settings_file
 * writes fixed-order, indented text to a temporary file and renames it over the old one.
 */
#include "launcher/state/settings.h"

#include "core/json-text.h"
#include "launcher/base/json-number.h"
#include "launcher/base/json-read.h"
#include "quarvel/build-config.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <set>
#include <system_error>

namespace quarvel::launcher {
namespace {

using json = nlohmann::json;

// Must equal the length of kFieldNames and the number of named SettingsField values. An index into
// kFieldNames is cast straight to SettingsField, and the array form of the settings uses the same
// positions.
constexpr std::size_t kFieldCount = 10;
// Containers may nest this deep; one level more makes the file unusable.
constexpr int kMaxNesting = 127;

// The order matters. Position i is read as static_cast<SettingsField>(i), so "max_mbps" is field 3
// both by name and as array element 3.
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "api_url",         "library_dir", "concurrency", "max_mbps",      "close_to_tray",
    "start_minimized", "starfield",   "discord_rpc", "notifications", "branches",
};

// On a type mismatch the target keeps its earlier value, and the error text names the expected
// type.
expected<void, std::string> read_string(const json& value, std::string& out) {
  if (!value.is_string()) return unexpected(invalid_type(value, "a string"));
  out = value.get<std::string>();
  return {};
}

// JSON null clears the field; any other non-string is an error.
expected<void, std::string> read_optional_string(const json& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  std::string text;
  if (auto read = read_string(value, text); !read) return read;
  out = std::move(text);
  return {};
}

// An integer the parser holds as signed is accepted if it is not negative. For example, -1 gives
// "invalid value: integer `-1`, expected u64", and a float such as 2.0 is the wrong type.
expected<void, std::string> read_u64(const json& value, std::uint64_t& out) {
  if (value.is_number_unsigned()) {
    out = value.get<std::uint64_t>();
    return {};
  }
  if (value.is_number_integer()) {
    const auto signed_value = value.get<std::int64_t>();
    if (signed_value < 0) return unexpected("invalid value: integer `" + value.dump() + "`, expected u64");
    out = static_cast<std::uint64_t>(signed_value);
    return {};
  }
  return unexpected(invalid_type(value, "u64"));
}

// Any JSON number, integer or float, becomes a double; null clears the limit.
expected<void, std::string> read_optional_f64(const json& value, std::optional<double>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  if (!value.is_number()) return unexpected(invalid_type(value, "f64"));
  out = value.get<double>();
  return {};
}

expected<void, std::string> read_bool(const json& value, bool& out) {
  if (!value.is_boolean()) return unexpected(invalid_type(value, "a boolean"));
  out = value.get<bool>();
  return {};
}

// The map is built locally and moved into `out` only when every value is a string, so a failure
// leaves the earlier branches intact.
expected<void, std::string> read_branches(const json& value, std::map<std::string, std::string>& out) {
  if (!value.is_object()) return unexpected(invalid_type(value, "a map"));
  std::map<std::string, std::string> branches;
  for (const auto& [slug, branch] : value.items()) {
    std::string name;
    if (auto read = read_string(branch, name); !read) return read;
    branches[slug] = std::move(name);
  }
  out = std::move(branches);
  return {};
}

// Ignored names are accepted without effect, which lets files carry keys this code does not know.
expected<void, std::string> read_field(Settings& settings, SettingsField field, const json& value) {
  switch (field) {
    case SettingsField::ApiUrl: return read_string(value, settings.api_url);
    case SettingsField::LibraryDir: return read_optional_string(value, settings.library_dir);
    case SettingsField::Concurrency: return read_u64(value, settings.concurrency);
    case SettingsField::MaxMbps: return read_optional_f64(value, settings.max_mbps);
    case SettingsField::CloseToTray: return read_bool(value, settings.close_to_tray);
    case SettingsField::StartMinimized: return read_bool(value, settings.start_minimized);
    case SettingsField::Starfield: return read_bool(value, settings.starfield);
    case SettingsField::DiscordRpc: return read_bool(value, settings.discord_rpc);
    case SettingsField::Notifications: return read_bool(value, settings.notifications);
    case SettingsField::Branches: return read_branches(value, settings.branches);
    case SettingsField::Ignored: return {};
  }
  return {};
}

// Each member goes on its own line, indented two spaces. Only the member passed last=true omits
// the comma, so the caller marks exactly the final member.
void append_member(std::string& out, std::string_view key, std::string_view value, bool last) {
  out += "  ";
  core::append_json_string(out, key);
  out += ": ";
  out += value;
  out += last ? "\n" : ",\n";
}

std::string json_text(std::string_view text) {
  std::string out;
  core::append_json_string(out, text);
  return out;
}

// Pairs are indented four spaces with the closing brace at two, to sit inside the outer object.
// `left` counts down so that the final pair gets no comma. An empty map is written as "{}".
std::string branches_text(const std::map<std::string, std::string>& branches) {
  if (branches.empty()) return "{}";
  std::string out = "{\n";
  std::size_t left = branches.size();
  for (const auto& [slug, branch] : branches) {
    out += "    ";
    core::append_json_string(out, slug);
    out += ": ";
    core::append_json_string(out, branch);
    out += --left == 0 ? "\n" : ",\n";
  }
  out += "  }";
  return out;
}

// Writes `text` as a fresh file at `path`: whatever had that name (a FIFO,
// a link) is removed first, never written through.
expected<void, core::IoError> write_whole_file(const std::filesystem::path& path, std::string_view text) {
  ::unlink(path.c_str());
  // O_EXCL with O_NOFOLLOW makes the open fail rather than reuse anything that appears at the name
  // after the unlink. The unlink's own failure, such as a missing file, does not matter. Mode 0644
  // is further narrowed by the umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return unexpected(core::IoError::from_errno(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      // A write interrupted by a signal is retried. A short write just advances `done` and loops.
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return unexpected(core::IoError::from_errno(code));
    }
    done += static_cast<std::size_t>(n);
  }
  // The data reaches the disk before the caller renames the file into place. errno is saved before
  // the error is built.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int code = errno;
    return unexpected(core::IoError::from_errno(code));
  }
  return {};
}

// The file's text; nothing when it is missing, unreadable or not a regular
// file (a FIFO or a device would block or never end).
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO with no writer. The fstat check then turns
  // away anything that is not a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    // EINTR retries the read. Any other error yields nothing rather than partial text.
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

// Every field except api_url keeps the default member value of Settings.
Settings default_settings() {
  Settings settings;
  settings.api_url = build::kDefaultApiUrl;
  return settings;
}

// A linear search over the ten names. For example, "starfield" gives field 6, and any unknown name
// gives Ignored.
SettingsField settings_field_from_str(std::string_view name) {
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    if (kFieldNames[i] == name) return static_cast<SettingsField>(i);
  }
  return SettingsField::Ignored;
}

// An object sets fields by name, in document order. An array sets them by position, so ["u", null]
// sets api_url and clears library_dir; more than ten elements is an error, and fewer leave the
// rest at their defaults. The first field error is returned and the partial Settings is dropped.
expected<Settings, std::string> settings_from_json(const json& value) {
  Settings settings = default_settings();
  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      if (auto read = read_field(settings, settings_field_from_str(name), member); !read) {
        return unexpected(std::move(read).error());
      }
    }
    return settings;
  }
  if (value.is_array()) {
    if (value.size() > kFieldCount) {
      return unexpected("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto read = read_field(settings, static_cast<SettingsField>(i), value[i]); !read) {
        return unexpected(std::move(read).error());
      }
    }
    return settings;
  }
  return unexpected(invalid_type(value, "struct Settings"));
}

expected<Settings, std::string> parse_settings_text(std::string_view text) {
  // A leading UTF-8 byte-order mark is refused with the same text as a missing value at the first
  // column.
  if (text.starts_with("\xEF\xBB\xBF")) return unexpected(std::string("expected value at line 1 column 1"));
  if (core::holds_nul(text)) return unexpected(std::string("invalid JSON"));

  bool top_is_object = false;
  bool too_deep = false;
  std::optional<std::string> duplicate;
  std::set<SettingsField> seen;
  // The callback records facts about the parse but always returns true, so nothing is dropped from
  // the parsed value. depth is the nesting level: the top-level container is at 0, and its keys
  // are at 1.
  const json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        // Only the top container decides whether depth-1 keys are field names; keys inside a
        // top-level array are never checked.
        if (depth == 0) top_is_object = event == json::parse_event_t::object_start;
        // A container opened at depth 127 is the 128th level, one more than kMaxNesting allows.
        if (depth >= kMaxNesting) too_deep = true;
        break;
      case json::parse_event_t::key:
        if (depth == 1 && top_is_object && parsed.is_string()) {
          const SettingsField field = settings_field_from_str(parsed.get_ref<const std::string&>());
          // Only known fields are checked, so a repeated unknown key passes. Only the first
          // duplicate name is kept, for the message.
          if (field != SettingsField::Ignored && !seen.insert(field).second && !duplicate) {
            duplicate = parsed.get<std::string>();
          }
        }
        break;
      default: break;
    }
    return true;
  };
  // With allow_exceptions false, a syntax error yields a discarded value instead of a thrown
  // exception.
  const json value = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (value.is_discarded()) return unexpected(std::string("invalid JSON"));
  // The flags are read only after parsing has finished, so a syntax error is reported before depth
  // or duplicates.
  if (too_deep) return unexpected(std::string("recursion limit exceeded"));
  if (duplicate) return unexpected("duplicate field `" + *duplicate + "`");
  return settings_from_json(value);
}

// Fields are always written in kFieldNames order, with library_dir and max_mbps as null when
// unset, so parse_settings_text reads the result back by name.
std::string settings_file_text(const Settings& s) {
  const auto boolean = [](bool b) { return std::string(b ? "true" : "false"); };
  std::string out = "{\n";
  append_member(out, "api_url", json_text(s.api_url), false);
  append_member(out, "library_dir", s.library_dir ? json_text(*s.library_dir) : "null", false);
  append_member(out, "concurrency", std::to_string(s.concurrency), false);
  append_member(out, "max_mbps", s.max_mbps ? shortest_json_double(*s.max_mbps) : "null", false);
  append_member(out, "close_to_tray", boolean(s.close_to_tray), false);
  append_member(out, "start_minimized", boolean(s.start_minimized), false);
  append_member(out, "starfield", boolean(s.starfield), false);
  append_member(out, "discord_rpc", boolean(s.discord_rpc), false);
  append_member(out, "notifications", boolean(s.notifications), false);
  append_member(out, "branches", branches_text(s.branches), true);
  out += "}";
  return out;
}

// The file is settings.json in the app's config folder; app_config_dir calls internal_fault when
// no config home is known.
std::filesystem::path settings_path(const AppDirs& dirs) { return app_config_dir(dirs) / "settings.json"; }

// Never fails. A missing, unreadable or malformed file gives the defaults, while a parsed file
// with bad values has only those values reset.
Settings load_settings(const AppDirs& dirs) {
  const auto text = read_whole_file(settings_path(dirs));
  if (!text) return default_settings();
  auto settings = parse_settings_text(*text);
  return settings ? with_checked_values(std::move(settings).value()) : default_settings();
}

expected<void, core::IoError> save_settings_file(const Settings& settings, const AppDirs& dirs) {
  const auto path = settings_path(dirs);
  std::error_code ec;
  // create_directories reports no error when the folders already exist.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return unexpected(core::IoError::from(ec));

  // Written beside the file and renamed over it, so that a failure half-way
  // never leaves a short settings file behind.
  auto temp = path;
  // The temporary file is settings.json.tmp beside the target, so the rename stays on one file
  // system and replaces the old file in one step.
  temp += ".tmp";
  if (auto written = write_whole_file(temp, settings_file_text(settings)); !written) {
    // The temporary file is removed after a failure. The removal's own error is not reported,
    // because ec is not read again.
    std::filesystem::remove(temp, ec);
    return written;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int code = errno;
    std::filesystem::remove(temp, ec);
    return unexpected(core::IoError::from_errno(code));
  }
  return {};
}

namespace {

struct CurlUrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

bool is_http_address(const std::string& text) {
  std::unique_ptr<CURLU, CurlUrlFree> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  char* host = nullptr;
  const bool parts = curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                     curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK;
  const bool http = parts && (std::string_view(scheme) == "http" || std::string_view(scheme) == "https") &&
                    host != nullptr && host[0] != '\0';
  // curl_free returns at once on a null pointer, so both parts are freed even when a get failed.
  curl_free(scheme);
  curl_free(host);
  return http;
}

// The offending text is shown as a JSON string, quotes included.
std::string invalid_value(const std::string& text, std::string_view expected) {
  return "invalid value: string " + compact_json(json(text)) + ", expected " + std::string(expected);
}

// The root folder, also when reached through links ("/..", a link to "/").
// Links are resolved as far as the path exists.
bool names_the_root(const std::filesystem::path& dir) {
  // weakly_canonical resolves links in the part of the path that exists; if it fails, the path is
  // checked as written. After normalising, the root has an empty relative path, so "/usr/.." is
  // refused.
  std::error_code error;
  auto resolved = std::filesystem::weakly_canonical(dir, error);
  if (error) resolved = dir;
  return resolved.lexically_normal().relative_path().empty();
}

expected<void, std::string> check_library_dir(const std::optional<std::string>& library_dir) {
  // An unset or empty value means the default library under the data home, so both pass.
  if (!library_dir || library_dir->empty()) return {};
  const std::filesystem::path dir(*library_dir);
  // A NUL byte would end the path early at the system call.
  if (core::holds_nul(*library_dir) || !dir.is_absolute() || names_the_root(dir)) {
    return unexpected(invalid_value(*library_dir, "an absolute folder path other than the root for library_dir"));
  }
  return {};
}

expected<void, std::string> check_api_url(const std::string& api_url) {
  if (!is_http_address(api_url)) return unexpected(invalid_value(api_url, "an http or https address for api_url"));
  return {};
}

}  // namespace

// library_dir is checked first, so its error is the one returned when both values are invalid.
expected<void, std::string> check_settings_values(const Settings& settings) {
  if (auto checked = check_library_dir(settings.library_dir); !checked) return checked;
  return check_api_url(settings.api_url);
}

// Unlike check_settings_values, this repairs instead of failing: each invalid value is replaced by
// its default on its own.
Settings with_checked_values(Settings settings) {
  const Settings defaults = default_settings();
  if (!check_library_dir(settings.library_dir)) settings.library_dir = defaults.library_dir;
  if (!check_api_url(settings.api_url)) settings.api_url = defaults.api_url;
  return settings;
}

// An empty library_dir is treated like an unset one, and both give games inside <data
// home>/<identifier>.
std::filesystem::path effective_library_dir(const Settings& settings, const AppDirs& dirs) {
  if (settings.library_dir && !settings.library_dir->empty()) return std::filesystem::path(*settings.library_dir);
  return app_data_dir(dirs) / "games";
}

}  // namespace quarvel::launcher
