// Downloading missing contents from the content network: one download per
// distinct digest, resumed from its `.part` file, verified while it streams,
// retried with growing waits, then placed at every path that carries it.
#pragma once

#include "core/api.h"
#include "core/bandwidth-limiter.h"
#include "core/errors.h"
#include "core/manifest.h"
#include "core/progress.h"
#include "core/result.h"
#include "core/state.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quarvel::core {

// One distinct content: its digest and the entries that carry it, in
// manifest order (never empty).
struct ContentGroup {
  std::string sha256;
  std::vector<FileEntry> entries;
};

// The (manifest path, record) pairs that were placed, or the group's failure.
using GroupResult = expected<std::vector<std::pair<std::string, LocalFile>>, InstallError>;

struct DownloadTimings {
  // An attempt fails when the response headers have not arrived by then.
  std::chrono::milliseconds response_timeout{60'000};
  // An attempt fails when no body bytes arrived for this long; rate-limit
  // pauses do not count.
  std::chrono::milliseconds silence_timeout{60'000};
  // The wait before retry n is this × 2^min(n, 5).
  std::chrono::milliseconds retry_base_wait{500};
};

// Lent by the install for the whole download stage, shared by all groups.
struct DownloadContext {
  HttpClient& http;
  std::string base{};                    // the link's base
  std::string query{};                   // the link's query, without '?'
  std::filesystem::path download_dir{};  // `.quarvel/tmp` of the game directory; exists
  std::filesystem::path game_dir{};      // where the entries' paths are placed
  ProgressReporter& reporter;
  BandwidthLimiter& limiter;             // the install's cap
  const std::atomic<bool>& cancel;       // read whenever a body delivers a piece or a failure
  std::uint32_t retries = 5;             // failed attempts that are followed by another
  DownloadTimings timings{};
  // Told about each failed attempt that is followed by another; runs on the
  // group's download thread. Empty: the warnings go nowhere.
  std::function<void(const std::string&)> warn{};
};

// The wait before retry number `attempt` (1 for the first retry).
[[nodiscard]] std::chrono::milliseconds retry_wait(std::uint32_t attempt, std::chrono::milliseconds base);

// Downloads one group into its `.part` file and places it. Blocking; runs
// the transfer and its hashing on the calling thread.
[[nodiscard]] GroupResult download_file(const ContentGroup& group, const DownloadContext& context);

// Downloads every group, at most `limit` (at least 1) at once, each on a
// thread of its own; a failing group never stops another. Blocking; the
// results come in the order the groups finished.
[[nodiscard]] std::vector<GroupResult> build_download_stream(const std::vector<ContentGroup>& groups,
                                                             std::size_t limit, const DownloadContext& context);

}  // namespace quarvel::core
