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
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarvel::core {

// One distinct content: its digest and the entries that carry it, in
// manifest order (never empty).
struct ContentGroup {
  std::string sha256;
  std::vector<FileEntry> entries;
};

// One distinct content named by reference: its digest and the entries that
// carry it, in manifest order (never empty). Both stay with their owner.
struct ContentRef {
  std::string_view sha256;
  std::span<const FileEntry* const> entries;
  // Bytes of its partial file that the install already counts as done
  // (adjust_done_bytes); the download keeps that figure true as the file
  // grows, is emptied or is read back.
  std::uint64_t counted = 0;
};

// Bytes of `sha256`'s partial file in the open download folder `download_dir`
// that a resume keeps: its length when it is no longer than `size`. A file
// longer than that keeps nothing and is removed. 0 when there is none.
[[nodiscard]] std::uint64_t kept_partial_bytes(int download_dir, std::string_view sha256, std::uint64_t size);

// The (manifest path, record) pairs that were placed, or the group's failure.
using GroupResult = expected<std::vector<std::pair<std::string, LocalFile>>, InstallError>;

struct DownloadTimings {
  // An attempt fails when the response headers have not arrived by then.
  std::chrono::milliseconds response_timeout{60'000};
  // An attempt fails when no body bytes arrived for this long; rate-limit
  // pauses do not count.
  std::chrono::milliseconds silence_timeout{60'000};
  // An attempt fails when fewer than low_speed_bytes arrive in
  // low_speed_time; rate-limit pauses do not count.
  std::size_t low_speed_bytes = 1024;
  std::chrono::milliseconds low_speed_time{60'000};
  // The wait before retry n is this × 2^min(n, 5).
  std::chrono::milliseconds retry_base_wait{500};
};

// Lent by the install for the whole download stage, shared by all groups.
struct DownloadContext {
  HttpClient& http;
  std::string base{};     // the link's base
  std::string query{};    // the link's query, without '?'
  int download_dir = -1;  // `.quarvel/tmp` of the game directory, open
  int game_dir = -1;      // the game directory, open: where the entries' paths are placed
  ProgressReporter& reporter;
  BandwidthLimiter& limiter;        // the install's cap
  const std::atomic<bool>& cancel;  // read whenever a body delivers a piece or a failure
  std::uint32_t retries = 5;        // failed attempts that are followed by another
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
[[nodiscard]] GroupResult download_file(const ContentRef& content, const DownloadContext& context);

// Downloads every group, at most `limit` (at least 1) at once, each on a
// thread of its own; a failing group never stops another. Blocking; the
// results come in the order the groups finished.
[[nodiscard]] std::vector<GroupResult> build_download_stream(const std::vector<ContentGroup>& groups, std::size_t limit,
                                                             const DownloadContext& context);

// The same for the `count` contents that `content` names by index, handing
// each result to `on_result` as its group finishes instead of keeping them.
// Both callbacks run on the download threads; `on_result` one call at a time.
void download_contents(std::size_t count, const std::function<ContentRef(std::size_t)>& content, std::size_t limit,
                       const DownloadContext& context, const std::function<void(GroupResult)>& on_result);

}  // namespace quarvel::core
