#include "core/install.h"

#include "core/beneath.h"
#include "core/download.h"
#include "core/fd.h"
#include "core/free-space.h"
#include "core/scan.h"
#include "core/state.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <span>
#include <system_error>
#include <type_traits>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace quarvel::core {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDownloadFolder = "tmp";

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > kMax - a ? kMax : a + b; }

std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) { return b != 0 && a > kMax / b ? kMax : a * b; }

// What the previous record says of one manifest entry's path.
struct Previous {
  FileSeen seen;
  enum class Digest : std::uint8_t { None, Same, Other } digest = Digest::None;  // against the entry's
};

// The previous record, kept by manifest index so that an unchanged install
// holds neither a second copy of its paths and digests nor a map of them.
struct PreviousRecord {
  InstallState header;                                               // without files
  std::vector<Previous> by_entry;                                    // one per manifest entry
  std::vector<std::pair<std::uint32_t, std::string>> other_digests;  // entries recorded with another digest
  std::vector<std::pair<std::string, LocalFile>> dropped;            // recorded paths the manifest no longer lists
};

// The manifest's entries in path order (a path listed twice keeps both).
std::vector<std::uint32_t> entries_by_path(const Manifest& manifest) {
  std::vector<std::uint32_t> order(manifest.files.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return manifest.files[a].path < manifest.files[b].path; });
  return order;
}

// The entries whose path is `path`, as a range of `order`.
std::pair<const std::uint32_t*, const std::uint32_t*> entries_at(const Manifest& manifest,
                                                                 const std::vector<std::uint32_t>& order,
                                                                 std::string_view path) {
  const auto range =
      std::equal_range(order.data(), order.data() + order.size(), path, [&](const auto& a, const auto& b) {
        if constexpr (std::is_same_v<std::decay_t<decltype(a)>, std::uint32_t>) {
          return std::string_view(manifest.files[a].path) < b;
        } else {
          return a < std::string_view(manifest.files[b].path);
        }
      });
  return {range.first, range.second};
}

// A path listed twice must name the same content both times: no file can
// match two contents, so such a release would be downloaded again forever.
std::optional<std::string> conflicting_path(const Manifest& manifest, const std::vector<std::uint32_t>& order) {
  for (std::size_t i = 1; i < order.size(); ++i) {
    const FileEntry& a = manifest.files[order[i - 1]];
    const FileEntry& b = manifest.files[order[i]];
    if (a.path == b.path && (a.sha256 != b.sha256 || a.size != b.size)) return b.path;
  }
  return std::nullopt;
}

std::optional<PreviousRecord> load_previous(const fs::path& game_dir, const Manifest& manifest,
                                            const std::vector<std::uint32_t>& order) {
  PreviousRecord previous;
  previous.by_entry.resize(manifest.files.size());
  auto header = load_install_state(game_dir, [&](std::string&& path, LocalFile&& file) {
    const auto [first, last] = entries_at(manifest, order, path);
    if (first == last) {
      previous.dropped.emplace_back(std::move(path), std::move(file));
      return;
    }
    for (const auto* i = first; i != last; ++i) {
      const bool same = file.sha256 == manifest.files[*i].sha256;
      previous.by_entry[*i] =
          Previous{{file.size, file.mtime}, same ? Previous::Digest::Same : Previous::Digest::Other};
      if (!same) previous.other_digests.emplace_back(*i, file.sha256);
    }
  });
  if (!header) return std::nullopt;
  previous.header = std::move(*header);
  // A path recorded twice keeps its later record, as a map would.
  std::stable_sort(previous.dropped.begin(), previous.dropped.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = previous.dropped.size(); i-- > 1;) {
    if (previous.dropped[i - 1].first == previous.dropped[i].first)
      previous.dropped.erase(previous.dropped.begin() + static_cast<std::ptrdiff_t>(i - 1));
  }
  std::stable_sort(previous.other_digests.begin(), previous.other_digests.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return previous;
}

// The digest the previous record gave entry `i`.
std::string_view previous_digest(const Manifest& manifest, const PreviousRecord& previous, std::uint32_t i) {
  if (previous.by_entry[i].digest == Previous::Digest::Same) return manifest.files[i].sha256;
  // The last of them: a path recorded twice keeps its later record.
  const auto after = std::upper_bound(previous.other_digests.begin(), previous.other_digests.end(), i,
                                      [](std::uint32_t a, const auto& b) { return a < b.first; });
  return std::prev(after)->second;
}

// Walks entries in path order, one per path (the later entry of a path listed
// twice), together with the extra records in `extra` (already in path order),
// calling `visit` for each in ascending path order. `has(i)` tells which
// entries take part.
template <class Has, class View>
void merge_in_path_order(const Manifest& manifest, const std::vector<std::uint32_t>& order,
                         const std::vector<std::pair<std::string, LocalFile>>& extra, const Has& has, const View& view,
                         const std::function<void(const FileRecordView&)>& visit) {
  auto next_extra = extra.begin();
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::uint32_t i = order[k];
    if (k + 1 < order.size() && manifest.files[order[k + 1]].path == manifest.files[i].path) continue;
    if (!has(i)) continue;
    const std::string_view path = manifest.files[i].path;
    for (; next_extra != extra.end() && next_extra->first.compare(path) < 0; ++next_extra) {
      visit(FileRecordView{next_extra->first, next_extra->second.size, next_extra->second.sha256,
                           next_extra->second.mtime});
    }
    visit(view(i));
  }
  for (; next_extra != extra.end(); ++next_extra) {
    visit(FileRecordView{next_extra->first, next_extra->second.size, next_extra->second.sha256,
                         next_extra->second.mtime});
  }
}

// For each entry, in manifest order, what its file on disk showed when it
// matches; entries seen after a cancel stay unchecked.
std::vector<std::optional<FileSeen>> check_files(int game_dir, const Manifest& manifest,
                                                 const std::vector<Previous>& previous, bool trust_cache,
                                                 ProgressReporter& reporter, const std::atomic<bool>& cancel) {
  const auto& entries = manifest.files;
  std::vector<std::optional<FileSeen>> results(entries.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, entries.size()), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      if (cancel.load(std::memory_order_relaxed)) continue;
      const auto& entry = entries[i];
      const bool vouched = previous[i].digest == Previous::Digest::Same;
      results[i] = match_local_file(game_dir, entry.path, entry, vouched ? &previous[i].seen : nullptr, trust_cache);
      reporter.add_checked_file();
      reporter.report_progress(false);
    }
  });
  return results;
}

// Runs `work` on a thread of its own, or here when no thread can be started.
template <class Work>
std::future<std::invoke_result_t<Work>> start_beside(const Work& work) {
  try {
    return std::async(std::launch::async, work);
  } catch (const std::system_error&) {
    std::promise<std::invoke_result_t<Work>> done;
    done.set_value(work());
    return done.get_future();
  }
}

// What the groups (each a run of `missing` from one of `group_starts`) come
// to on disk. One download per content, but a copy of it for every path.
// What an earlier run left in a partial file is on disk already: it is
// neither asked for again nor still to come, and the partial file becomes
// the first copy.
struct DownloadSizes {
  std::uint64_t total = 0;     // one size per content
  std::uint64_t to_write = 0;  // every copy, less what partial files keep
  std::uint64_t kept = 0;      // what partial files keep, in all
  std::vector<std::uint64_t> kept_by_group;
};

DownloadSizes download_sizes(int state_folder, const std::vector<const FileEntry*>& missing,
                             const std::vector<std::size_t>& group_starts) {
  DownloadSizes sizes;
  sizes.kept_by_group.assign(group_starts.size(), 0);
  Fd download_dir;
  if (!group_starts.empty()) {
    download_dir = Fd(::openat(state_folder, kDownloadFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  for (std::size_t g = 0; g < group_starts.size(); ++g) {
    const FileEntry& first = *missing[group_starts[g]];
    const std::size_t end = g + 1 < group_starts.size() ? group_starts[g + 1] : missing.size();
    const std::uint64_t kept =
        download_dir.get() < 0 ? 0 : kept_partial_bytes(download_dir.get(), first.sha256, first.size);
    sizes.kept_by_group[g] = kept;
    sizes.kept += kept;
    sizes.total = saturating_add(sizes.total, first.size);
    sizes.to_write = saturating_add(sizes.to_write, saturating_multiply(first.size, end - group_starts[g]) - kept);
  }
  return sizes;
}

// Removes the files of the previous record that the manifest no longer
// lists, with the folders this empties. Failures are passed over.
std::uint64_t remove_stale_files(int game_dir, const std::vector<std::pair<std::string, LocalFile>>& dropped) {
  std::uint64_t removed = 0;
  for (const auto& [rel, record] : dropped) {
    if (!safe_join(fs::path(), rel) || !remove_file_beneath(game_dir, rel)) continue;
    ++removed;
    prune_empty_dirs(game_dir, rel);
  }
  return removed;
}

}  // namespace

expected<InstallReport, InstallError> install_run(const fs::path& game_dir, const ProgressCallback& progress,
                                                  HttpClient& http, const Manifest& manifest,
                                                  const InstallOptions& options, const std::atomic<bool>& cancel,
                                                  const BeforeWriting& before_writing) {
  // The signature is checked beside the path checks, which only read: for a
  // release of many files each takes a while. Nothing is made or written
  // before both have passed.
  const auto verify = [&] { return verify_manifest(manifest, *options.public_key); };
  std::future<expected<void, SignatureError>> verifying;
  if (options.public_key) verifying = start_beside(verify);
  std::optional<std::string> bad_path;
  for (const auto& entry : manifest.files) {
    if (!safe_join(game_dir, entry.path)) {
      bad_path = entry.path;
      break;
    }
  }
  const auto order = bad_path ? std::vector<std::uint32_t>{} : entries_by_path(manifest);
  if (!bad_path) bad_path = conflicting_path(manifest, order);
  if (verifying.valid()) {
    if (auto verified = verifying.get(); !verified) {
      return unexpected(InstallError{InstallError::Signature{verified.error()}});
    }
  }
  if (bad_path) return unexpected(InstallError{InstallError::BadPath{std::move(*bad_path)}});
  if (before_writing) {
    if (auto ready = before_writing(); !ready) return unexpected(std::move(ready).error());
  }
  auto previous = load_previous(game_dir, manifest, order);

  std::error_code ec;
  fs::create_directories(game_dir, ec);
  auto root = open_folder(game_dir);
  if (!root) return unexpected(InstallError{InstallError::Io{std::move(root).error()}});
  auto state_folder = make_folders_beneath(root->get(), kStateFolder);
  if (!state_folder) return unexpected(InstallError{InstallError::Io{std::move(state_folder).error()}});

  if (previous) {
    previous->header.complete = false;
    const auto recorded = [&](const std::function<void(const FileRecordView&)>& visit) {
      merge_in_path_order(
          manifest, order, previous->dropped,
          [&](std::uint32_t i) { return previous->by_entry[i].digest != Previous::Digest::None; },
          [&](std::uint32_t i) {
            const auto& seen = previous->by_entry[i].seen;
            return FileRecordView{manifest.files[i].path, seen.size, previous_digest(manifest, *previous, i),
                                  seen.mtime};
          },
          visit);
    };
    if (auto saved = save_install_state(game_dir, previous->header, recorded); !saved) {
      return unexpected(InstallError{InstallError::Io{saved.error()}});
    }
  } else {
    previous.emplace();
    previous->by_entry.resize(manifest.files.size());
  }
  previous->other_digests = {};

  ProgressReporter reporter(progress, manifest.files.size(), options.max_bytes_per_sec);
  BandwidthLimiter limiter(options.max_bytes_per_sec);
  reporter.report_progress(true);

  const bool trust_cache = !options.verify;
  // What the new record holds, by manifest index: the files that match now,
  // and below the ones placed by the downloads.
  auto files = check_files(root->get(), manifest, previous->by_entry, trust_cache, reporter, cancel);
  if (cancel.load()) return unexpected(InstallError{InstallError::Cancelled{}});

  InstallReport report;
  // The entries to download, by digest and then in manifest order: each run of
  // one digest is a group.
  std::vector<const FileEntry*> missing;
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    if (files[i]) continue;
    const auto& entry = manifest.files[i];
    if (previous->by_entry[i].digest == Previous::Digest::Same) report.repaired.push_back(entry.path);
    missing.push_back(&entry);
  }
  previous->by_entry = {};
  std::stable_sort(missing.begin(), missing.end(),
                   [](const FileEntry* a, const FileEntry* b) { return a->sha256 < b->sha256; });
  std::vector<std::size_t> group_starts;
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i == 0 || missing[i]->sha256 != missing[i - 1]->sha256) group_starts.push_back(i);
  }

  const auto sizes = download_sizes(state_folder->get(), missing, group_starts);
  reporter.set_download_total_bytes(sizes.total);
  reporter.adjust_done_bytes(static_cast<std::int64_t>(sizes.kept));
  if (sizes.to_write > 0) {
    if (auto refused = check_free_space(sizes.to_write, available_space(game_dir))) {
      return unexpected(std::move(*refused));
    }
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
      return ContentRef{entries.front()->sha256, entries, sizes.kept_by_group[g]};
    };
    // The first failure in the order the groups finished is the install's.
    std::optional<InstallError> failure;
    download_contents(group_starts.size(), group, std::max<std::uint64_t>(options.concurrency, 1), context,
                      [&](GroupResult result) {
                        if (!result) {
                          if (!failure) failure = std::move(result).error();
                          return;
                        }
                        for (const auto& [path, record] : *result) {
                          ++report.downloaded_files;
                          const auto [first, last] = entries_at(manifest, order, path);
                          for (const auto* i = first; i != last; ++i) files[*i] = FileSeen{record.size, record.mtime};
                        }
                      });
    if (failure) return unexpected(std::move(*failure));
    report.downloaded_bytes = reporter.downloaded_bytes();
  }

  reporter.set_phase(InstallPhase::Finalizing);
  report.removed_files = remove_stale_files(root->get(), previous->dropped);
  remove_tree_at(state_folder->get(), kDownloadFolder);

  InstallState state;
  state.game = manifest.game;
  state.branch = manifest.branch;
  state.build_id = manifest.build_id;
  state.version = manifest.version;
  state.executable = manifest.executable;
  state.args = manifest.args;
  state.complete = true;
  const std::vector<std::pair<std::string, LocalFile>> no_others;
  const auto recorded = [&](const std::function<void(const FileRecordView&)>& visit) {
    merge_in_path_order(
        manifest, order, no_others, [&](std::uint32_t i) { return files[i].has_value(); },
        [&](std::uint32_t i) {
          const FileEntry& entry = manifest.files[i];
          return FileRecordView{entry.path, files[i]->size, entry.sha256, files[i]->mtime};
        },
        visit);
  };
  if (auto saved = save_install_state(game_dir, state, recorded); !saved) {
    return unexpected(InstallError{InstallError::Io{saved.error()}});
  }
  reporter.set_phase(InstallPhase::Done);
  return report;
}

}  // namespace quarvel::core
