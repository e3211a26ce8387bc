#include "core/install.h"

#include "core/beneath.h"
#include "core/download.h"
#include "core/scan.h"
#include "core/free-space.h"
#include "core/state.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace quarvel::core {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDownloadFolder = "tmp";

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > kMax - a ? kMax : a + b; }

std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) { return b != 0 && a > kMax / b ? kMax : a * b; }

// What the check learnt of a file that matches its entry; its digest is the
// entry's.
struct Matched {
  std::uint64_t size = 0;
  uint128 mtime = 0;
};

// For each entry, in manifest order, what its file on disk showed when it
// matches; entries seen after a cancel stay unchecked.
std::vector<std::optional<Matched>> check_files(int game_dir, const Manifest& manifest,
                                                const std::map<std::string, LocalFile>& previous, bool trust_cache,
                                                ProgressReporter& reporter, const std::atomic<bool>& cancel) {
  const auto& entries = manifest.files;
  std::vector<std::optional<Matched>> results(entries.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, entries.size()), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      if (cancel.load(std::memory_order_relaxed)) continue;
      const auto& entry = entries[i];
      const auto known = previous.find(entry.path);
      if (const auto found = check_local_file(game_dir, entry.path, entry,
                                              known == previous.end() ? nullptr : &known->second, trust_cache)) {
        results[i] = Matched{found->size, found->mtime};
      }
      reporter.add_checked_file();
      reporter.report_progress(false);
    }
  });
  return results;
}

// The new record of the matching files. Their entries in `previous` move
// over, so an unchanged install does not hold two copies of its record.
std::map<std::string, LocalFile> keep_matching_files(const Manifest& manifest,
                                                     const std::vector<std::optional<Matched>>& checked,
                                                     std::map<std::string, LocalFile>& previous) {
  std::map<std::string, LocalFile> files;
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    if (!checked[i]) continue;
    const auto& entry = manifest.files[i];
    LocalFile record{checked[i]->size, entry.sha256, checked[i]->mtime};
    // Manifests usually list their paths in order, which makes the end the right place.
    if (auto node = previous.extract(entry.path)) {
      node.mapped() = std::move(record);
      files.insert(files.end(), std::move(node));
    } else {
      files.insert_or_assign(files.end(), entry.path, std::move(record));
    }
  }
  return files;
}

// Removes the files of the previous record that the new one no longer
// lists, with the folders this empties. Failures are passed over.
std::uint64_t remove_stale_files(int game_dir, const std::map<std::string, LocalFile>& previous,
                                 const std::map<std::string, LocalFile>& files) {
  std::uint64_t removed = 0;
  auto listed = files.begin();  // both maps are in path order: one walk through each
  for (const auto& [rel, record] : previous) {
    while (listed != files.end() && listed->first < rel) ++listed;
    if (listed != files.end() && listed->first == rel) continue;
    if (!safe_join(fs::path(), rel) || !remove_file_beneath(game_dir, rel)) continue;
    ++removed;
    prune_empty_dirs(game_dir, rel);
  }
  return removed;
}

// A path listed twice must name the same content both times: no file can
// match two contents, so such a release would be downloaded again forever.
std::optional<std::string> conflicting_path(const Manifest& manifest) {
  std::vector<const FileEntry*> by_path;
  by_path.reserve(manifest.files.size());
  for (const auto& entry : manifest.files) by_path.push_back(&entry);
  std::sort(by_path.begin(), by_path.end(), [](const FileEntry* a, const FileEntry* b) { return a->path < b->path; });
  for (std::size_t i = 1; i < by_path.size(); ++i) {
    const FileEntry& a = *by_path[i - 1];
    const FileEntry& b = *by_path[i];
    if (a.path == b.path && (a.sha256 != b.sha256 || a.size != b.size)) return b.path;
  }
  return std::nullopt;
}

}  // namespace

expected<InstallReport, InstallError> install_run(const fs::path& game_dir, const ProgressCallback& progress,
                                                  HttpClient& http, const Manifest& manifest,
                                                  const InstallOptions& options, const std::atomic<bool>& cancel) {
  if (options.public_key) {
    if (auto verified = verify_manifest(manifest, *options.public_key); !verified) {
      return unexpected(InstallError{InstallError::Signature{verified.error()}});
    }
  }
  for (const auto& entry : manifest.files) {
    if (!safe_join(game_dir, entry.path)) return unexpected(InstallError{InstallError::BadPath{entry.path}});
  }
  if (auto twice = conflicting_path(manifest)) return unexpected(InstallError{InstallError::BadPath{std::move(*twice)}});

  std::error_code ec;
  fs::create_directories(game_dir, ec);
  auto root = open_folder(game_dir);
  if (!root) return unexpected(InstallError{InstallError::Io{std::move(root).error()}});
  auto state_folder = make_folders_beneath(root->get(), kStateFolder);
  if (!state_folder) return unexpected(InstallError{InstallError::Io{std::move(state_folder).error()}});

  auto previous_state = load_install_state(game_dir);
  if (previous_state) {
    previous_state->complete = false;
    if (auto saved = save_install_state(game_dir, *previous_state); !saved) {
      return unexpected(InstallError{InstallError::Io{saved.error()}});
    }
  }

  ProgressReporter reporter(progress, manifest.files.size(), options.max_bytes_per_sec);
  BandwidthLimiter limiter(options.max_bytes_per_sec);
  reporter.report_progress(true);

  const bool trust_cache = !options.verify;
  auto previous = previous_state ? std::move(previous_state->files) : std::map<std::string, LocalFile>{};
  previous_state.reset();

  auto checked = check_files(root->get(), manifest, previous, trust_cache, reporter, cancel);
  if (cancel.load()) return unexpected(InstallError{InstallError::Cancelled{}});

  InstallReport report;
  // The entries to download, by digest and then in manifest order: each run of
  // one digest is a group.
  std::vector<const FileEntry*> missing;
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    const auto& entry = manifest.files[i];
    if (checked[i]) continue;
    if (const auto known = previous.find(entry.path); known != previous.end() && known->second.sha256 == entry.sha256) {
      report.repaired.push_back(entry.path);
    }
    missing.push_back(&entry);
  }
  std::stable_sort(missing.begin(), missing.end(),
                   [](const FileEntry* a, const FileEntry* b) { return a->sha256 < b->sha256; });
  std::vector<std::size_t> group_starts;
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i == 0 || missing[i]->sha256 != missing[i - 1]->sha256) group_starts.push_back(i);
  }
  auto files = keep_matching_files(manifest, checked, previous);
  checked = {};

  // One download per content, but a copy of it on disk for every path.
  std::uint64_t needed = 0;
  std::uint64_t written = 0;
  for (std::size_t g = 0; g < group_starts.size(); ++g) {
    const std::size_t start = group_starts[g];
    const std::size_t end = g + 1 < group_starts.size() ? group_starts[g + 1] : missing.size();
    needed = saturating_add(needed, missing[start]->size);
    written = saturating_add(written, saturating_multiply(missing[start]->size, end - start));
  }
  reporter.set_download_total_bytes(needed);

  if (written > 0) {
    if (auto refused = check_free_space(written, available_space(game_dir))) return unexpected(std::move(*refused));
  }

  if (!group_starts.empty()) {
    const auto link = require_cdn_link(manifest);
    if (!link) return unexpected(link.error());
    reporter.set_phase(InstallPhase::Downloading);
    auto download_dir = make_folders_beneath(state_folder->get(), kDownloadFolder);
    if (!download_dir) return unexpected(InstallError{InstallError::Io{std::move(download_dir).error()}});

    const DownloadContext context{.http = http,
                                  .base = (*link)->base,
                                  .query = (*link)->query,
                                  .download_dir = download_dir->get(),
                                  .game_dir = root->get(),
                                  .reporter = reporter,
                                  .limiter = limiter,
                                  .cancel = cancel,
                                  .retries = options.retries,
                                  .timings = {},
                                  .warn = {}};
    const auto group = [&](std::size_t g) {
      const std::size_t start = group_starts[g];
      const std::size_t end = g + 1 < group_starts.size() ? group_starts[g + 1] : missing.size();
      const std::span<const FileEntry* const> entries(missing.data() + start, end - start);
      return ContentRef{entries.front()->sha256, entries};
    };
    // The first failure in the order the groups finished is the install's.
    std::optional<InstallError> failure;
    download_contents(group_starts.size(), group, std::max<std::uint64_t>(options.concurrency, 1), context,
                      [&](GroupResult result) {
                        if (!result) {
                          if (!failure) failure = std::move(result).error();
                          return;
                        }
                        for (auto& [path, record] : *result) {
                          ++report.downloaded_files;
                          files.insert_or_assign(std::move(path), std::move(record));
                        }
                      });
    if (failure) return unexpected(std::move(*failure));
    report.downloaded_bytes = reporter.downloaded_bytes();
  }

  reporter.set_phase(InstallPhase::Finalizing);
  report.removed_files = remove_stale_files(root->get(), previous, files);
  remove_tree_at(state_folder->get(), kDownloadFolder);

  InstallState state;
  state.game = manifest.game;
  state.branch = manifest.branch;
  state.build_id = manifest.build_id;
  state.version = manifest.version;
  state.executable = manifest.executable;
  state.args = manifest.args;
  state.files = std::move(files);
  state.complete = true;
  if (auto saved = save_install_state(game_dir, state); !saved) {
    return unexpected(InstallError{InstallError::Io{saved.error()}});
  }
  reporter.set_phase(InstallPhase::Done);
  return report;
}

}  // namespace quarvel::core
