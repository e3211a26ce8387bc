/*
 * Downloads each distinct content into `<digest>.part` inside the open download folder and places
 * it once its SHA-256 matches. run_attempt opens the partial file, hashes the bytes it already
 * holds and asks only for the rest with a range request; AttemptSink writes and hashes each piece
 * the HTTP client hands it, and stops the transfer by storing an error. DoneShare keeps the
 * reporter's done bytes equal to what the partial file holds across resumes, restarts and
 * deletions. download_file repeats attempts with growing waits until success, a final error or the
 * end of its retries, and download_contents spreads contents over threads that take indices from
 * one mutex-guarded counter.
 */
#include "core/download.h"

#include "core/beneath.h"
#include "core/cancel-sleep.h"
#include "core/http-get.h"
#include "core/scan.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace quarvel::core {

namespace {

// Read-back reads at most this many bytes at a time, and its buffer is the smaller of this and the
// file's length, so resuming a small file allocates little.
constexpr std::size_t kReadBackPiece = 1 << 20;
// How often a transfer looks whether its download folder is still there.
constexpr std::chrono::milliseconds kFolderLookEvery{200};

InstallError io_error(int code) { return InstallError{InstallError::Io{IoError::from_errno(code)}}; }
InstallError network_error(std::string text) { return InstallError{InstallError::Network{std::move(text)}}; }
InstallError cancelled() { return InstallError{InstallError::Cancelled{}}; }

// The folder behind `dir` was removed (an uninstall of the game, or the
// user): nothing written into it from now on can ever be placed.
bool folder_removed(int dir) {
  // An open descriptor keeps a folder alive after its last name is removed; a link count of zero
  // shows that. A failing fstat counts as not removed.
  struct stat info {};
  return ::fstat(dir, &info) == 0 && info.st_nlink == 0;
}

// Exactly 64 lowercase hex digits, the form hex() produces for a 32-byte digest; uppercase fails,
// and the check also keeps the `.part` name a plain name without '/' or dots.
bool is_digest_text(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// hex() finalises the digest, so a further update needs reset() first; reset() is also how a full
// restart of the body drops the bytes hashed so far.
class Sha256 {
 public:
  Sha256() { reset(); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void reset() { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  void update(std::string_view bytes) { EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()); }
  [[nodiscard]] std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_, digest, &length);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    // Each byte gives two digits, high half first: 0x3c becomes "3c".
    for (unsigned int i = 0; i < length; ++i) {
      text.push_back(kDigits[digest[i] >> 4]);
      text.push_back(kDigits[digest[i] & 0xf]);
    }
    return text;
  }

 private:
  EVP_MD_CTX* ctx_ = EVP_MD_CTX_new();
};

class PartFile {
 public:
  // fd_ caches the descriptor so that close() can drop it and leave -1 behind.
  explicit PartFile(Fd fd) : file_(std::move(fd)), fd_(file_.get()) {}

  [[nodiscard]] int fd() const { return fd_; }
  void close() {
    file_.reset();
    fd_ = -1;
  }

  [[nodiscard]] expected<void, InstallError> truncate_to_zero() const {
    // ftruncate leaves the file offset where it was; every caller seeks before writing again or
    // fails.
    if (::ftruncate(fd_, 0) != 0) return unexpected(io_error(errno));
    return {};
  }

  [[nodiscard]] expected<void, InstallError> seek(std::uint64_t offset) const {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return unexpected(io_error(errno));
    return {};
  }

  // Loops over short writes and retries a write interrupted by a signal, so the whole piece is on
  // disk or an error is returned.
  [[nodiscard]] expected<void, InstallError> write_all(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return unexpected(io_error(errno));
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  // Feeds the first `length` bytes to the digest; answers how many there were.
  // A cancel ends it between pieces.
  [[nodiscard]] expected<std::uint64_t, InstallError> read_back(std::uint64_t length, Sha256& sha,
                                                                const std::atomic<bool>& cancel) const {
    // Starts at offset 0 whatever was done before; once finished, the offset sits at the bytes
    // read, which is where a 206 body continues. Example: 3 MiB are read in three 1 MiB pieces.
    if (auto sought = seek(0); !sought) return unexpected(std::move(sought).error());
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, kReadBackPiece)));
    std::uint64_t done = 0;
    while (done < length) {
      if (cancel.load()) return unexpected(cancelled());
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, kReadBackPiece));
      const ssize_t n = ::read(fd_, buffer.data(), want);
      if (n < 0) {
        if (errno == EINTR) continue;
        return unexpected(io_error(errno));
      }
      // End of file before `length` (the file shrank meanwhile) ends early; the answer is then
      // smaller than `length`.
      if (n == 0) break;
      sha.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      done += static_cast<std::uint64_t>(n);
    }
    return done;
  }

 private:
  Fd file_;
  int fd_;
};

// What one content adds to the install's done bytes: exactly what its
// partial file holds, whether received in this run or left by an earlier one.
class DoneShare {
 public:
  // `counted` is what the install already counts for this content, so only differences from it are
  // reported.
  DoneShare(ProgressReporter& reporter, std::uint64_t counted) : reporter_(reporter), counted_(counted) {}

  // A piece received and written.
  void received(std::uint64_t bytes) {
    reporter_.add_downloaded_bytes(bytes);
    counted_ += bytes;
  }
  // The partial file now holds `bytes` (read back, emptied or deleted).
  void holds(std::uint64_t bytes) {
    // Unsigned subtraction wraps when the file shrinks, and the signed conversion turns it back
    // into the negative change: counted 500, holds(0) gives -500.
    if (bytes != counted_) reporter_.adjust_done_bytes(static_cast<std::int64_t>(bytes - counted_));
    counted_ = bytes;
  }

 private:
  ProgressReporter& reporter_;
  std::uint64_t counted_;
};

// One attempt's receiving end: writes each piece to the partial file and
// hashes it as it passes.
class AttemptSink final : public HttpResponseHandler {
 public:
  // `written` is what the partial file already holds and `sha` has already hashed; the sink
  // continues both from there.
  AttemptSink(const DownloadContext& context, std::string_view sha256, PartFile& file, Sha256& sha,
              std::uint64_t written, std::uint64_t expected_size, DoneShare& done)
      : context_(context),
        sha256_(sha256),
        file_(file),
        sha_(sha),
        written_(written),
        expected_size_(expected_size),
        done_(done) {}

  bool on_response(long status) override {
    // A 200 sends the whole body from byte zero, even when a range was asked, so the kept bytes,
    // their hash and their done share are all dropped first.
    if (status == 200) {
      if (written_ > 0) {
        if (auto emptied = file_.truncate_to_zero(); !emptied) return fail(std::move(emptied).error());
        sha_.reset();
        written_ = 0;
        done_.holds(0);
      }
      // Writing starts at the file's start whatever offset earlier reads left behind.
      if (auto sought = file_.seek(0); !sought) return fail(std::move(sought).error());
      return true;
    }
    if (status == 206) {
      // A 206 continues after the kept bytes, matching the range header run_attempt sent.
      if (auto sought = file_.seek(written_); !sought) return fail(std::move(sought).error());
      return true;
    }
    // These two statuses mean an expired link, which is_final treats as final; any other status
    // becomes a network error that is retried.
    if (status == 403 || status == 410) return fail(InstallError{InstallError::LinkExpired{}});
    return fail(network_error("HTTP " + http_status_text(status)));
  }

  bool on_body(std::string_view piece) override {
    if (context_.cancel.load()) return fail(cancelled());
    // A body that grows past the expected size cannot match: expected 1000, 900 written, a piece
    // of 200 makes 1100, so the file is emptied and the content reported corrupt.
    if (written_ + piece.size() > expected_size_) {
      if (auto emptied = file_.truncate_to_zero(); !emptied) return fail(std::move(emptied).error());
      done_.holds(0);
      return fail(InstallError{InstallError::CorruptOnServer{std::string(sha256_)}});
    }
    if (auto wrote = file_.write_all(piece); !wrote) return fail(std::move(wrote).error());
    sha_.update(piece);
    written_ += piece.size();
    // Counted only after the write and the hash succeed, then the limiter may pause this thread
    // based on the install's total bytes.
    done_.received(piece.size());
    context_.reporter.report_progress(false);
    context_.limiter.pause_after(context_.reporter.downloaded_bytes(), context_.cancel);
    return true;
  }

  // A cancel ends even a transfer that receives nothing, and so does the
  // removal of the download folder, whatever state the transfer is in.
  bool on_tick() override {
    if (context_.cancel.load()) return fail(cancelled());
    const auto now = std::chrono::steady_clock::now();
    // The folder is checked at most every 200 ms, counted from the sink's construction, however
    // often ticks come.
    if (now - folder_looked_ < kFolderLookEvery) return true;
    folder_looked_ = now;
    // ENOENT makes is_final end the download without retries.
    if (folder_removed(context_.download_dir)) return fail(io_error(ENOENT));
    return true;
  }

  [[nodiscard]] std::uint64_t written() const { return written_; }
  [[nodiscard]] std::optional<InstallError>& error() { return error_; }

 private:
  // Returning false stops the transfer; run_attempt recognises the stop as
  // HttpFailureKind::Stopped and takes the stored error.
  bool fail(InstallError error) {
    error_ = std::move(error);
    return false;
  }

  const DownloadContext& context_;
  std::string_view sha256_;
  PartFile& file_;
  Sha256& sha_;
  std::uint64_t written_;
  const std::uint64_t expected_size_;
  DoneShare& done_;
  std::optional<InstallError> error_;
  std::chrono::steady_clock::time_point folder_looked_ = std::chrono::steady_clock::now();
};

// Deletes the partial file; a failure is passed over.
void remove_part(const DownloadContext& context, const std::string& part) {
  ::unlinkat(context.download_dir, part.c_str(), 0);
}

expected<void, InstallError> run_attempt(std::string_view sha256, const DownloadContext& context,
                                         const std::string& address, const std::string& part,
                                         std::uint64_t expected_size, DoneShare& done) {
  // The file's content is kept, so bytes from an earlier attempt or run are resumed rather than
  // fetched again.
  auto opened = open_or_create_file_at(context.download_dir, part.c_str());
  if (!opened) return unexpected(InstallError{InstallError::Io{std::move(opened).error()}});
  PartFile file(*std::move(opened));
  struct stat info {};
  if (::fstat(file.fd(), &info) != 0) return unexpected(io_error(errno));
  const auto length = static_cast<std::uint64_t>(info.st_size);

  Sha256 sha;
  std::uint64_t written = 0;
  // A partial file longer than the content cannot be a prefix of it: expected 1000, 1200 on disk,
  // so it is emptied and the download starts at zero.
  if (length > expected_size) {
    if (auto emptied = file.truncate_to_zero(); !emptied) return emptied;
  } else if (length > 0) {
    // Kept bytes are hashed first, so the final digest covers the whole file; a shrunk file leaves
    // `written` below its stat length.
    auto read = file.read_back(length, sha, context.cancel);
    if (!read) return unexpected(std::move(read).error());
    written = *read;
  }
  // Done bytes are set to what the file holds before any transfer, whether it came from this run
  // or an earlier one.
  done.holds(written);

  // A partial file already of full size skips the network and goes straight to the checks below.
  if (written != expected_size) {
    HttpGet request{address,
                    {},
                    context.timings.response_timeout,
                    context.timings.silence_timeout,
                    context.timings.low_speed_bytes,
                    context.timings.low_speed_time};
    // Resumes at the first missing byte: 4096 held sends "bytes=4096-".
    if (written > 0) request.headers.push_back("range: bytes=" + std::to_string(written) + "-");
    AttemptSink sink(context, sha256, file, sha, written, expected_size, done);
    auto got = http_get(context.http, request, sink);
    if (!got) {
      // The sink's own error wins when it stopped the transfer; a body failure while cancel is set
      // is a cancel; anything else is a retryable network error.
      if (got.error().kind == HttpFailureKind::Stopped && sink.error()) return unexpected(std::move(*sink.error()));
      if (got.error().kind == HttpFailureKind::Body && context.cancel.load()) return unexpected(cancelled());
      return unexpected(network_error(std::move(got.error().text)));
    }
    written = sink.written();
  }

  file.close();
  // A body that ended short is a network error; the partial file stays, so the next attempt
  // resumes from it.
  if (written != expected_size) {
    return unexpected(
        network_error("incomplete download (" + std::to_string(written) + "/" + std::to_string(expected_size) + ")"));
  }
  // A mismatched file is deleted and its done share dropped to zero, since resuming from it would
  // keep the bad bytes.
  if (sha.hex() != sha256) {
    remove_part(context, part);
    done.holds(0);
    return unexpected(InstallError{InstallError::CorruptOnServer{std::string(sha256)}});
  }
  return {};
}

// Not worth another attempt: the user stopped it, the link is dead, the
// disk is full (which waiting does not mend; the partial file stays for the
// next run), or the download folder is gone (an attempt meets ENOENT only
// when its partial file cannot be created in it).
bool is_final(const InstallError& error) {
  // Of the I/O errors only a full disk, an exhausted quota or a missing folder are final; every
  // other one is retried.
  if (const auto* io = std::get_if<InstallError::Io>(&error.value)) {
    return io->error.code == ENOSPC || io->error.code == EDQUOT || io->error.code == ENOENT;
  }
  return std::holds_alternative<InstallError::Cancelled>(error.value) ||
         std::holds_alternative<InstallError::LinkExpired>(error.value);
}

}  // namespace

// The digest check keeps the file name a plain name; AT_SYMLINK_NOFOLLOW and S_ISREG make a link
// or non-regular entry count as nothing. A length equal to `size` is kept in full.
std::uint64_t kept_partial_bytes(int download_dir, std::string_view sha256, std::uint64_t size) {
  if (!is_digest_text(sha256)) return 0;
  const std::string part = std::string(sha256) + ".part";
  struct stat info {};
  if (::fstatat(download_dir, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return 0;
  const auto length = static_cast<std::uint64_t>(info.st_size);
  if (length <= size) return length;
  // Nothing of it is kept. It goes now rather than when its download would
  // empty it, so that the space it holds counts as free in the space check
  // made before the downloads.
  ::unlinkat(download_dir, part.c_str(), 0);
  return 0;
}

std::chrono::milliseconds retry_wait(std::uint32_t attempt, std::chrono::milliseconds base) {
  // The shift is capped at 5: base 500 gives 500 ms for attempt 0, 1000 ms for attempt 1 and 16000
  // ms for attempt 5 and above.
  return base * (1 << std::min<std::uint32_t>(attempt, 5));
}

namespace {

// The entries of a group as references.
std::vector<const FileEntry*> entry_refs(const ContentGroup& group) {
  // Pointers into group.entries; they stay valid only while the group lives unchanged.
  std::vector<const FileEntry*> refs;
  refs.reserve(group.entries.size());
  for (const auto& entry : group.entries) refs.push_back(&entry);
  return refs;
}

}  // namespace

GroupResult download_file(const ContentGroup& group, const DownloadContext& context) {
  const auto refs = entry_refs(group);
  return download_file(ContentRef{group.sha256, refs}, context);
}

GroupResult download_file(const ContentRef& content, const DownloadContext& context) {
  const std::string_view sha256 = content.sha256;
  // Only a real digest can ever match, and only one names a safe file in the
  // download folder.
  if (!is_digest_text(sha256) || content.entries.empty()) {
    // An empty entry list is rejected as well, since the expected size is read from the first
    // entry.
    return unexpected(InstallError{InstallError::CorruptOnServer{std::string(sha256)}});
  }
  const std::string digest(sha256);
  // The digest's first two characters name a sub-folder: base/ab/ab…?query for a digest starting
  // "ab".
  const std::string address = context.base + "/" + digest.substr(0, 2) + "/" + digest + "?" + context.query;
  const std::string part = digest + ".part";
  const std::uint64_t expected_size = content.entries.front()->size;

  DoneShare done(context.reporter, content.counted);
  // `attempt` counts failures so far; with retries 5 there are at most six attempts, and the
  // warning numbers them from 1.
  for (std::uint32_t attempt = 0;;) {
    auto attempted = run_attempt(sha256, context, address, part, expected_size, done);
    if (attempted) break;
    InstallError error = std::move(attempted).error();
    if (is_final(error) || attempt >= context.retries) return unexpected(std::move(error));
    ++attempt;
    if (context.warn) {
      context.warn("download " + digest + " failed (attempt " + std::to_string(attempt) +
                   "): " + install_error_message(error));
    }
    // A corrupt content starts over from zero on the next attempt rather than resuming.
    if (std::holds_alternative<InstallError::CorruptOnServer>(error.value)) {
      remove_part(context, part);
      done.holds(0);
    }
    // A wait cut short by cancel ends the download as cancelled instead of trying again.
    if (!sleep_unless_cancelled(context.cancel, retry_wait(attempt, context.timings.retry_base_wait))) {
      return unexpected(cancelled());
    }
  }
  return place_file(context.game_dir, context.download_dir, part, content.entries);
}

std::vector<GroupResult> build_download_stream(const std::vector<ContentGroup>& groups, std::size_t limit,
                                               const DownloadContext& context) {
  // All reference vectors are built before any thread starts and outlive download_contents, so the
  // spans handed out stay valid.
  std::vector<std::vector<const FileEntry*>> refs;
  refs.reserve(groups.size());
  for (const auto& group : groups) refs.push_back(entry_refs(group));
  std::vector<GroupResult> results;
  results.reserve(groups.size());
  download_contents(
      groups.size(),
      [&](std::size_t i) {
        return ContentRef{groups[i].sha256, refs[i]};
      },
      limit, context, [&](GroupResult result) { results.push_back(std::move(result)); });
  return results;
}

void download_contents(std::size_t count, const std::function<ContentRef(std::size_t)>& content, std::size_t limit,
                       const DownloadContext& context, const std::function<void(GroupResult)>& on_result) {
  // The mutex guards `next` and also serialises on_result, so results are handed over one at a
  // time.
  std::mutex mutex;
  std::size_t next = 0;

  const auto work = [&] {
    for (;;) {
      std::size_t index = 0;
      {
        std::lock_guard lock(mutex);
        if (next == count) return;
        index = next++;
      }
      // The download and the content(index) call run outside the lock, so the workers' contents
      // proceed at the same time.
      GroupResult result = download_file(content(index), context);
      std::lock_guard lock(mutex);
      on_result(std::move(result));
    }
  };

  // A limit of 0 counts as 1, and no more workers than contents start: limit 4 with 2 contents
  // gives one helper plus the calling thread; 0 contents return at once.
  const std::size_t workers = std::min(std::max<std::size_t>(limit, 1), count);
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < workers; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::exception&) {
      break;  // fewer groups at once; the calling thread still works through all of them
    }
  }
  work();
  // Every helper is joined before returning, since they use the mutex, the counter and the
  // callbacks on this stack.
  for (auto& helper : helpers) helper.join();
}

}  // namespace quarvel::core
