// installed_games, install_game (on the task pool, one task per call),
// cancel_install, uninstall_game, running_games and open_game_dir.
#include "launcher/commands/game-commands.h"

#include "core/changes.h"
#include "core/folder-lock.h"
#include "core/install.h"
#include "core/json-text.h"
#include "core/state.h"
#include "launcher/base/display-text.h"
#include "launcher/base/json-read.h"
#include "launcher/commands/command-call.h"
#include "quarvel/build-config.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace quarvel::launcher {
namespace {

// Another process holds the game folder: it runs the game, or installs or
// uninstalls it.
LauncherError folder_busy_error(const core::FolderLockFailure& failure) {
  return failure.game_running ? LauncherError{LauncherError::AlreadyRunning{}} : install_under_way();
}

void append_member(std::string& out, std::string_view key, std::string_view json_value, bool first = false) {
  if (!first) out.push_back(',');
  core::append_json_string(out, key);
  out.push_back(':');
  out += json_value;
}

std::string json_string(std::string_view text) {
  std::string out;
  core::append_json_string(out, utf8_lossy(text));
  return out;
}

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
  constexpr int kFailuresInARow = 64;
  std::vector<std::filesystem::path> entries;
  DIR* dir = ::opendir(library.c_str());
  if (dir == nullptr) return entries;
  for (int failures = 0; failures < kFailuresInARow;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno == 0) break;  // the end
      ++failures;
      continue;
    }
    failures = 0;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") entries.push_back(library / name);
  }
  ::closedir(dir);
  return entries;
}

}  // namespace

void command_installed_games(Call& call) {
  auto state = call.state();
  if (!state) return call.reject_text(state.error());
  const auto library = effective_library_dir(*state.value()->settings.lock(), call.app().dirs());

  std::string out = "[";
  for (const auto& entry : library_entries(library)) {
    const auto record = core::load_install_state(entry);
    if (!record) continue;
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

  if (state.value()->running->lock()->contains(slug.value())) {
    return call.reject(LauncherError{LauncherError::AlreadyRunning{}});
  }
  auto dir = game_dir(call.app(), *state.value(), slug.value());
  if (!dir) return call.reject(std::move(dir).error());
  // Held against another process's install or uninstall of the folder, or
  // its game running from it. A folder that cannot be opened holds nothing
  // to remove.
  const auto folder = core::lock_folder(dir.value(), false);
  if (!folder) return folder.error().busy ? call.reject(folder_busy_error(folder.error())) : call.resolve("0");
  call.resolve(std::to_string(core::uninstall_files(dir.value())));
}

void command_cancel_install(Call& call) {
  auto state = call.state();
  if (!state) return call.reject_text(state.error());
  auto slug = call.string_arg("slug");
  if (!slug) return call.reject_text(slug.error());
  {
    const auto installs = state.value()->installs.lock();
    if (const auto found = installs->flags.find(slug.value()); found != installs->flags.end()) {
      found->second->store(true, std::memory_order_seq_cst);
    } else if (installs->waiting > 0) {
      // Perhaps for a call accepted but not started yet: it looks here when
      // it registers.
      installs->early_cancels[slug.value()] = installs->accepted;
    }
  }
  call.resolve_null();
}

void command_running_games(Call& call) {
  auto state = call.state();
  if (!state) return call.reject_text(state.error());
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
  if (!opened) return call.reject(LauncherError::other(std::move(opened).error()));
  call.resolve_null();
}

namespace {

constexpr std::uint64_t kMinConcurrency = 1;
constexpr std::uint64_t kMaxConcurrency = 16;
constexpr double kBytesPerMiB = 1024.0 * 1024.0;
constexpr std::uint32_t kRetries = 5;

}  // namespace

core::InstallOptions install_options(std::uint64_t concurrency, std::optional<double> max_mbps, bool verify) {
  core::InstallOptions options;
  options.concurrency = std::clamp(concurrency, kMinConcurrency, kMaxConcurrency);
  options.retries = kRetries;
  options.verify = verify;
  if (max_mbps && *max_mbps > 0) {
    const double bytes = std::trunc(*max_mbps * kBytesPerMiB);
    options.max_bytes_per_sec = bytes >= 18446744073709551616.0 ? UINT64_MAX : static_cast<std::uint64_t>(bytes);
  }
  return options;
}

std::string install_progress_json(std::string_view slug, const core::InstallProgress& p) {
  std::string out = R"({"slug":)";
  core::append_json_string(out, slug);
  out += R"(,"progress":{"phase":)";
  core::append_json_string(out, core::install_phase_name(p.phase));
  out += R"(,"checked_files":)" + std::to_string(p.checked_files);
  out += R"(,"total_files":)" + std::to_string(p.total_files);
  out += R"(,"downloaded_bytes":)" + std::to_string(p.downloaded_bytes);
  out += R"(,"download_total_bytes":)" + std::to_string(p.download_total_bytes);
  out += R"(,"bytes_per_sec":)" + std::to_string(p.bytes_per_sec);
  out += "}}";
  return out;
}

namespace {

std::string install_report_json(const core::InstallReport& report) {
  std::string out = R"({"downloaded_files":)" + std::to_string(report.downloaded_files);
  out += R"(,"downloaded_bytes":)" + std::to_string(report.downloaded_bytes);
  out += R"(,"removed_files":)" + std::to_string(report.removed_files);
  out += R"(,"repaired":[)";
  for (std::size_t i = 0; i < report.repaired.size(); ++i) {
    if (i > 0) out.push_back(',');
    core::append_json_string(out, report.repaired[i]);
  }
  out += "]}";
  return out;
}

// Removes the slug's cancel flag when the install is over, whichever way.
class Registration {
 public:
  Registration(AppState& state, std::string slug) : state_(state), slug_(std::move(slug)) {}
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() { state_.installs.lock()->flags.erase(slug_); }

 private:
  AppState& state_;
  std::string slug_;
};

// An accepted call that has not registered yet; it stops waiting when it
// registers or, at the latest, when it ends.
class Waiting {
 public:
  Waiting(std::shared_ptr<AppState> state, std::uint64_t number) : state_(std::move(state)), number_(number) {}
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;
  ~Waiting() {
    if (state_) state_->installs.lock()->settle();
  }

  [[nodiscard]] std::uint64_t number() const { return number_; }
  // Under the installs lock, as the call registers.
  void settle(InstallRegistry& installs) {
    installs.settle();
    state_.reset();
  }

 private:
  std::shared_ptr<AppState> state_;
  std::uint64_t number_;
};

void run_install(Call& call, Waiting& waiting) {
  auto state_ref = call.state();
  if (!state_ref) return call.reject_text(state_ref.error());
  // A release of many files is read straight from the arguments' text into
  // the Manifest, never as a tree of JSON values.
  expected<core::Manifest, std::string> manifest = unexpected(std::string());
  if (const auto text = call.member_text("manifest")) {
    manifest = core::parse_manifest_text(*text);
    call.forget_text();
  } else {
    auto manifest_value = call.member("manifest");
    if (!manifest_value) return call.reject_text(manifest_value.error());
    manifest = core::parse_manifest(*manifest_value.value());
  }
  if (!manifest) return call.reject_text(call.invalid_args("manifest", manifest.error()));
  auto key = call.optional_member("publicKey");
  if (!key) return call.reject_text(key.error());
  if (key.value() != nullptr && !key.value()->is_null() && !key.value()->is_string()) {
    return call.reject_text(call.invalid_args("publicKey", invalid_type(*key.value(), "a string")));
  }
  auto verify = call.bool_arg("verify");
  if (!verify) return call.reject_text(verify.error());

  AppState& state = *state_ref.value();
  const std::string slug = manifest.value().game;
  auto dir = game_dir(call.app(), state, slug);
  if (!dir) return call.reject(std::move(dir).error());
  const auto running = [&state, &slug] { return state.running->lock()->contains(slug); };
  if (running()) return call.reject(LauncherError{LauncherError::AlreadyRunning{}});

  // A launch of the game either finds this registration and is refused, or
  // is found here while it starts the game, or has put the game in the
  // running map by the time the install holds the folder and looks again.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    const auto installs = state.installs.lock();
    if (installs->launching.contains(slug)) return call.reject(LauncherError{LauncherError::AlreadyRunning{}});
    if (!installs->flags.try_emplace(slug, cancel).second) return call.reject(install_under_way());
    if (installs->cancelled_early(slug, waiting.number())) cancel->store(true);
    waiting.settle(*installs);
  }
  std::optional<LauncherError> failure;
  std::optional<core::InstallReport> report;
  {
    const Registration registration(state, slug);
    std::uint64_t concurrency = 0;
    std::optional<double> max_mbps;
    {
      const auto settings = state.settings.lock();
      concurrency = settings->concurrency;
      max_mbps = settings->max_mbps;
    }

    core::InstallOptions options = install_options(concurrency, max_mbps, verify.value());
    auto key = core::parse_public_key(build::kManifestPublicKey);
    if (!key) {
      failure = LauncherError{LauncherError::Signature{std::string(core::signature_error_message(key.error()))}};
    } else {
      options.public_key = key.value();
      EventEmitter& events = call.app().events();
      const core::ProgressCallback progress = [&events, slug](const core::InstallProgress& p) {
        events.emit("install-progress", install_progress_json(slug, p));
      };
      // Once the release has passed its checks, the game folder is made if
      // missing and then held against other processes until the install is
      // over; one that another process holds is left as it is, and so is a
      // game that this process started since the check above.
      std::optional<core::FolderLock> folder;
      const core::BeforeWriting take_folder = [&]() -> expected<void, core::InstallError> {
        auto locked = core::lock_folder(dir.value(), true);
        if (!locked) {
          failure = locked.error().busy ? folder_busy_error(locked.error())
                                        : io_error_to_launcher_error(std::move(locked.error().error));
        } else if (running()) {
          failure = LauncherError{LauncherError::AlreadyRunning{}};
        } else {
          folder = std::move(locked).value();
          return {};
        }
        // Stops the install; the answer is the failure set here.
        return unexpected(core::InstallError{core::InstallError::Cancelled{}});
      };
      auto result =
          core::install_run(dir.value(), progress, *state.http, manifest.value(), options, *cancel, take_folder);
      if (result) report = std::move(result).value();
      else if (!failure) failure = launcher_error_from_install_error(std::move(result).error());
    }
  }
  if (failure) return call.reject(std::move(*failure));
  call.resolve(install_report_json(*report));
}

}  // namespace

void command_install_game(Call& call) {
  // Numbered as it is accepted, so that a cancel that comes before its task
  // starts still finds it.
  std::shared_ptr<AppState> state = call.app().state();
  const std::uint64_t number = state ? state->installs.lock()->accept() : 0;
  // A fault that escapes the install is an internal fault of the pool's.
  auto& tasks = call.app().tasks();
  tasks.post([task = std::move(call), state = std::move(state), number]() mutable {
    Waiting waiting(std::move(state), number);
    run_install(task, waiting);
  });
}

}  // namespace quarvel::launcher
