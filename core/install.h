// The install routine: brings one game directory to the state a signed
// release manifest describes (first install, update, repair and verify).
#pragma once

#include "core/api.h"
#include "core/errors.h"
#include "core/manifest.h"
#include "core/progress.h"
#include "core/result.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quarvel::core {

struct InstallOptions {
  std::optional<std::uint64_t> max_bytes_per_sec;  // absent: unlimited
  std::optional<PublicKey> public_key;             // absent: no signature check
  std::uint64_t concurrency = 1;                   // distinct contents downloading at once; 0 counts as 1
  std::uint32_t retries = 5;                       // retry allowance of each download
  bool verify = false;                             // hash every file whatever the record says
};

struct InstallReport {
  std::uint64_t downloaded_files = 0;
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t removed_files = 0;
  std::vector<std::string> repaired;  // manifest order
};

// Called once the manifest's signature and paths have passed, before the
// game directory is made or its record read; a failure ends the install
// with it. The host takes the game folder's lock here, so that a refused
// release leaves no folder behind.
using BeforeWriting = std::function<expected<void, InstallError>()>;

// Blocking; run it off the UI thread. `progress` may be called from several
// threads at once. `cancel` is only read.
[[nodiscard]] expected<InstallReport, InstallError> install_run(const std::filesystem::path& game_dir,
                                                                const ProgressCallback& progress, HttpClient& http,
                                                                const Manifest& manifest, const InstallOptions& options,
                                                                const std::atomic<bool>& cancel,
                                                                const BeforeWriting& before_writing = {});

}  // namespace quarvel::core
