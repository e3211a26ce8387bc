// installed_games, uninstall_game, cancel_install, running_games,
// open_game_dir and discord_activity.
#include "core/changes.h"
#include "core/folder-lock.h"
#include "core/json-text.h"
#include "core/state.h"
#include "launcher/commands/command-call.h"
#include "launcher/base/display-text.h"
#include "launcher/base/json-read.h"

#include <dirent.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <vector>

namespace quarvel::launcher {
namespace {

// Writes `"key":value`, with a leading comma unless `first` is set. `json_value` must already be
// JSON text because it is appended unescaped. For example, `{` plus slug "x" as first gives
// {"slug":"x".
void append_member(std::string& out, std::string_view key, std::string_view json_value, bool first = false) {
  if (!first) out.push_back(',');
  core::append_json_string(out, key);
  out.push_back(':');
  out += json_value;
}

// Replaces ill-formed UTF-8 through `utf8_lossy` before escaping, so any byte string yields valid
// JSON.
std::string json_string(std::string_view text) {
  std::string out;
  core::append_json_string(out, utf8_lossy(text));
  return out;
}

// `size` is the sum of the file sizes recorded in the install state, not measured on disk. Files
// of 100 and 250 bytes give "size":350. `complete` is a bare boolean.
std::string installed_game_json(const core::InstallState& record, const std::filesystem::path& dir) {
  std::uint64_t size = 0;
  for (const auto& [path, file] : record.files) size += file.size;
  std::string out = "{";
  append_member(out, "slug", json_string(record.game), true);
  append_member(out, "branch", json_string(record.branch));
  append_member(out, "version", json_string(record.version));
  append_member(out, "build_id", json_string(record.build_id));
  append_member(out, "dir", json_string(display_path(dir)));
  append_member(out, "complete", record.complete ? "true" : "false");
  append_member(out, "size", std::to_string(size));
  out.push_back('}');
  return out;
}

// The library's direct entries in the order the file system lists them; an
// entry that the listing reports as an error is skipped and the listing goes
// on (it stops after many failures in a row). Empty when the folder cannot
// be opened.
std::vector<std::filesystem::path> library_entries(const std::filesystem::path& library) {
  // Bounds the loop when `readdir` keeps failing without ever reaching the end.
  constexpr int kFailuresInARow = 64;
  std::vector<std::filesystem::path> entries;
  DIR* dir = ::opendir(library.c_str());
  if (dir == nullptr) return entries;
  for (int failures = 0; failures < kFailuresInARow;) {
    // Cleared before each read because a null result means the end only when `errno` is still 0
    // afterwards.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno == 0) break;  // the end
      ++failures;
      continue;
    }
    // Any successful read resets the count, so only 64 failures in a row stop the listing.
    failures = 0;
    const std::string_view name = entry->d_name;
    // Every other entry is kept, files included. The caller filters by whether an install state
    // loads.
    if (name != "." && name != "..") entries.push_back(library / name);
  }
  ::closedir(dir);
  return entries;
}

}  // namespace

// Entries whose install state does not load are skipped without error, so an empty or unreadable
// library resolves as [].
void command_installed_games(Call& call) {
  auto state = call.state();
  if (!state) return call.reject_text(state.error());
  const auto library = effective_library_dir(*state.value()->settings.lock(), call.app().dirs());

  std::string out = "[";
  for (const auto& entry : library_entries(library)) {
    const auto record = core::load_install_state(entry);
    if (!record) continue;
    // A size above 1 means at least one game follows the opening bracket and needs a comma first.
    if (out.size() > 1) out.push_back(',');
    out += installed_game_json(*record, entry);
  }
  out.push_back(']');
  call.resolve(std::move(out));
}

void command_uninstall_game(Call& call) {
  auto state = call.state();
  if (!state) return call.reject_text(state.error());
  auto slug = call.string_arg("slug");
  if (!slug) return call.reject_text(slug.error());

  // A running game is refused before its folder is looked up or locked.
  if (state.value()->running->lock()->contains(slug.value())) {
    return call.reject(LauncherError{LauncherError::AlreadyRunning{}});
  }
  auto dir = game_dir(call.app(), *state.value(), slug.value());
  if (!dir) return call.reject(std::move(dir).error());
  // Held against another process's install or uninstall of the folder. A
  // folder that cannot be opened holds nothing to remove.
  const auto folder = core::lock_folder(dir.value(), false);
  // A folder held by another install or uninstall is rejected as busy. Any other lock failure
  // resolves 0, meaning nothing was removed.
  if (!folder) return folder.error().busy ? call.reject(install_under_way()) : call.resolve("0");
  // Resolves the count returned by `uninstall_files` as a bare JSON number.
  call.resolve(std::to_string(core::uninstall_files(dir.value())));
}

// Only raises the cancel flag of an install already registered for the slug. An unknown slug still
// resolves null, and the lock is released before resolving.
void command_cancel_install(Call& call) {
  auto state = call.state();
  if (!state) return call.reject_text(state.error());
  auto slug = call.string_arg("slug");
  if (!slug) return call.reject_text(slug.error());
  {
    const auto installs = state.value()->installs.lock();
    if (const auto found = installs->find(slug.value()); found != installs->end()) {
      found->second->store(true, std::memory_order_seq_cst);
    }
  }
  call.resolve_null();
}

void command_running_games(Call& call) {
  auto state = call.state();
  if (!state) return call.reject_text(state.error());
  // The slugs are copied under the lock, and the JSON is built after it is released.
  std::vector<std::string> slugs;
  {
    const auto running = state.value()->running->lock();
    for (const auto& [slug, pid] : *running) slugs.push_back(slug);
  }
  std::string out = "[";
  for (const auto& slug : slugs) {
    if (out.size() > 1) out.push_back(',');
    out += json_string(slug);
  }
  out.push_back(']');
  call.resolve(std::move(out));
}

void command_open_game_dir(Call& call) {
  auto state = call.state();
  if (!state) return call.reject_text(state.error());
  auto slug = call.string_arg("slug");
  if (!slug) return call.reject_text(slug.error());
  auto dir = game_dir(call.app(), *state.value(), slug.value());
  if (!dir) return call.reject(std::move(dir).error());
  auto opened = call.app().opener().open_path(display_path(dir.value()));
  // An opener failure is wrapped as `LauncherError::other` rather than returned as text.
  if (!opened) return call.reject(LauncherError::other(std::move(opened).error()));
  call.resolve_null();
}

void command_discord_activity(Call& call) {
  auto state = call.state();
  if (!state) return call.reject_text(state.error());
  auto details = call.string_arg("details");
  if (!details) return call.reject_text(details.error());
  auto status = call.string_arg("status");
  if (!status) return call.reject_text(status.error());
  // With `discord_rpc` off, the activity is dropped yet the call still resolves null. A failed
  // send is ignored as well.
  const bool enabled = state.value()->settings.lock()->discord_rpc;
  if (enabled) (void)state.value()->presence_tx.send(Presence{details.value(), status.value(), false});
  call.resolve_null();
}

}  // namespace quarvel::launcher
