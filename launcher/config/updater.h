// The launcher's own update: asking the update endpoint whether a newer
// version exists, and replacing the program with a signed package.
#pragma once

#include "core/result.h"
#include "quarvel/build-config.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarvel::launcher {

struct UpdaterSettings {
  std::string endpoint;  // with {{target}}, {{arch}} and {{current_version}}
  std::string pubkey;    // Base64 of the minisign public-key file
  // A package that announces more is refused before its download; one that
  // streams more is cut off at this size.
  std::uint64_t max_package_bytes = build::kUpdateMaxPackageBytes;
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

// Downloads the package beside `program`, verifies its signature against the
// built-in key and only then renames it over `program`. The offered version
// must be newer than `running_version`, and when the signed trusted comment
// names the package's version ("file:quarvel-<version>"), it must be the
// offered one: the description's version itself is not signed. Any failure
// leaves `program` untouched.
[[nodiscard]] expected<void, std::string> download_and_install(const UpdaterSettings& settings,
                                                               const UpdateInfo& update,
                                                               std::string_view running_version,
                                                               const std::filesystem::path& program);

}  // namespace quarvel::launcher
