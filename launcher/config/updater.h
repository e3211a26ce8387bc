// The launcher's own update: asking the update endpoint whether a newer
// version exists, and replacing the program with a signed package.
#pragma once

#include "core/result.h"
#include "quarvel/build-config.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quarvel::launcher {

struct UpdaterSettings {
  std::string endpoint;  // with {{target}}, {{arch}} and {{current_version}}
  std::string pubkey;    // Base64 of the minisign public-key file
  // A package that announces more is refused before its download; one that
  // streams more is cut off at this size.
  std::uint64_t max_package_bytes = build::kUpdateMaxPackageBytes;
  // A transfer that brings fewer than `min_bytes_per_sec` on average over a
  // whole `slow_window` is ended: a real package server does far better, and
  // a trickle would otherwise hold the update (and its file) without end.
  std::uint64_t min_bytes_per_sec = 10 * 1024;
  std::chrono::milliseconds slow_window{30'000};
};

struct UpdaterTarget {
  std::string target;           // operating system, "linux" here
  std::string arch;             // "x86_64"
  std::string current_version;  // the running program's version
};

struct UpdateInfo {
  std::string version;
  std::string url;        // where the package is
  std::string signature;  // Base64 of the package's minisign signature file
  std::string notes;
  std::string date;
};

// The endpoint with its three placeholders filled in.
[[nodiscard]] std::string update_endpoint_url(const UpdaterSettings& settings, const UpdaterTarget& target);

// True when `candidate` is a newer semantic version than `current`.
[[nodiscard]] bool is_newer_version(std::string_view candidate, std::string_view current);

// Whether the updater may fetch from `address`: an https address, or a
// plain http one whose host is exactly a loopback address (127.0.0.1,
// localhost, [::1]); never an address with user information.
[[nodiscard]] bool is_allowed_update_address(std::string_view address);

// Nothing when the endpoint answers 204 or offers a version that is not newer.
// Only https addresses are used, plain http only on the loopback interface.
[[nodiscard]] expected<std::optional<UpdateInfo>, std::string> check_for_update(const UpdaterSettings& settings,
                                                                                const UpdaterTarget& target);

// The packages on their way to files beside the program. Ending the program
// takes them away, so that no half-downloaded package stays behind.
class UpdateDownloads {
 public:
  UpdateDownloads() = default;
  UpdateDownloads(const UpdateDownloads&) = delete;
  UpdateDownloads& operator=(const UpdateDownloads&) = delete;

  // Removes the file of every download still running, makes those downloads
  // fail and refuses later ones. Any thread; it does not wait for them.
  void discard_all();

 private:
  friend class PackageFile;
  std::mutex mutex_;
  std::set<std::string> files_;
  std::atomic<bool> closed_{false};
};

// Downloads the package beside `program`, verifies its signature against the
// built-in key and only then renames it over `program`. The offered version
// must be newer than `running_version`, and the signed trusted comment must
// name exactly that version as the package's file, "file:quarvel-<version>":
// the description's version itself is not signed. Any failure leaves
// `program` untouched and removes the package's file. `downloads`, when
// given, lets an ending program stop the download and remove its file.
[[nodiscard]] expected<void, std::string> download_and_install(const UpdaterSettings& settings,
                                                               const UpdateInfo& update,
                                                               std::string_view running_version,
                                                               const std::filesystem::path& program,
                                                               UpdateDownloads* downloads = nullptr);

// Removes the files "<program>.update-XXXXXX" of this user that an ended
// program left beside `program` (killed during a download). Only for the
// running instance: another's download may be in progress.
void remove_stale_update_files(const std::filesystem::path& program);

}  // namespace quarvel::launcher
