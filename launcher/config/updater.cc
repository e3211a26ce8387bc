/*
 * Checks an update endpoint for a newer version and replaces the running program with a signed
 * package. check_for_update fills the endpoint's placeholders, fetches the description through
 * http_get and keeps it only if its version is newer. download_and_install streams the package
 * through http_get into a PackageFile beside the program, verifies its minisign signature and
 * trusted comment, copies the program's mode and renames it over the program. Every fetch passes
 * is_allowed_update_address and is watched by watch_transfer, which ends slow or stopped
 * transfers. An UpdateDownloads shared between threads tracks the package files under its mutex,
 * so that discard_all can remove them and stop their transfers.
 */
#include "launcher/config/updater.h"

#include "launcher/config/minisign.h"
#include "quarvel/build-config.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace quarvel::launcher {
namespace {

struct CurlFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// Each search restarts after the inserted text, so a replacement that itself contains `from` is
// not expanded again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

struct CurlUrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// One part of a parsed address; nothing when the address lacks it.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  // libcurl allocates the part's text; it is copied into the string and then released with
  // curl_free.
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

}  // namespace

// The address is parsed by libcurl, the same parser the transfer uses; an address libcurl refuses
// to parse is rejected.
bool is_allowed_update_address(std::string_view address) {
  std::unique_ptr<CURLU, CurlUrlFree> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(address).c_str(), 0) != CURLUE_OK) return false;
  // Names and passwords in an address only serve to disguise its host.
  if (url_part(url.get(), CURLUPART_USER) || url_part(url.get(), CURLUPART_PASSWORD) ||
      url_part(url.get(), CURLUPART_OPTIONS)) {
    return false;
  }
  const auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  auto host = url_part(url.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return false;
  // The host is lowercased so that "LOCALHOST" matches; libcurl reports an IPv6 host with its
  // brackets, hence the comparison with "[::1]".
  for (char& c : *host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (*scheme == "https") return true;
  // Plain http only to this machine (test servers).
  return *scheme == "http" && (*host == "127.0.0.1" || *host == "localhost" || *host == "[::1]");
}

namespace {

using Sink = size_t (*)(char*, size_t, size_t, void*);

// How a transfer is going: ended when it stays under the floor for a whole
// window, or when the program is ending.
struct TransferWatch {
  // Zero never flags a transfer as slow, since no byte count is below zero.
  std::uint64_t min_bytes_per_sec = 0;
  std::chrono::milliseconds window{0};
  // Points at UpdateDownloads::closed_ when the download is tracked, so discard_all on another
  // thread ends the transfer at its next progress call.
  const std::atomic<bool>* stop = nullptr;  // may be null
  // Starts when the watch is built, just before the transfer, so the first window also covers
  // connecting.
  std::chrono::steady_clock::time_point window_start = std::chrono::steady_clock::now();
  curl_off_t bytes_at_window_start = 0;
  bool too_slow = false;
  bool stopped = false;
};

// libcurl calls this often while bytes arrive and about once a second while
// none do.
int watch_transfer(void* data, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* watch = static_cast<TransferWatch*>(data);
  // Checked before the rate so that an ending program stops the transfer even inside a window; a
  // nonzero return makes libcurl abort.
  if (watch->stop != nullptr && watch->stop->load()) {
    watch->stopped = true;
    return 1;
  }
  const auto now = std::chrono::steady_clock::now();
  const auto elapsed = now - watch->window_start;
  // The rate is judged only once a whole window has passed, so a slow start within a window is
  // tolerated.
  if (elapsed < watch->window) return 0;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const auto bytes = static_cast<double>(received - watch->bytes_at_window_start);
  // With the defaults of 10240 bytes/s and a 30 s window, a window must bring at least 307200
  // bytes; the real elapsed time is used, which can exceed the window.
  if (bytes < static_cast<double>(watch->min_bytes_per_sec) * seconds) {
    watch->too_slow = true;
    return 1;
  }
  watch->window_start = now;
  watch->bytes_at_window_start = received;
  return 0;
}

std::string slow_transfer_text(const UpdaterSettings& settings) {
  const auto window = settings.slow_window.count();
  // 30000 ms prints as "30 s"; 1500 ms, not a whole second, prints as "1500 ms".
  const auto seconds = window % 1000 == 0 ? std::to_string(window / 1000) + " s" : std::to_string(window) + " ms";
  return "the server sent less than " + std::to_string(settings.min_bytes_per_sec) + " bytes/s over " + seconds;
}

// `max_body`: a body that announces a greater length is refused before it
// is received (0: no such check).
expected<long, std::string> http_get(const std::string& url, const UpdaterSettings& settings, Sink sink, void* target,
                                     std::uint64_t max_body = 0, const std::atomic<bool>* stop = nullptr) {
  // Checked here, so package addresses taken from the update description must pass the same rule
  // as the endpoint.
  if (!is_allowed_update_address(url)) return unexpected("refusing insecure update address " + url);
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return unexpected(std::string("HTTP client unavailable"));
  char error[CURL_ERROR_SIZE] = {};
  TransferWatch watch{settings.min_bytes_per_sec, settings.slow_window, stop};
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, build::kHttpUserAgent);
  // Only http and https at all, and only https after a redirect, so a redirect cannot lead to
  // plain http even on loopback; at most 10 hops.
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // 15 s bounds only the connection; the rest of the transfer is bounded by watch_transfer.
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 15L);
  // Keeps libcurl from using signals, as needed when transfers run on threads other than the main
  // one.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, sink);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, target);
  // Progress reporting must be on, or libcurl never calls watch_transfer.
  curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, watch_transfer);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &watch);
  if (max_body > 0) curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body));
  const auto code = curl_easy_perform(curl.get());
  // The watch's flags are read before the curl code, because a transfer aborted by the callback
  // yields only a generic abort error.
  if (watch.stopped) return unexpected(std::string("the program is ending"));
  if (watch.too_slow) return unexpected(slow_transfer_text(settings));
  if (code == CURLE_FILESIZE_EXCEEDED) {
    return unexpected("the announced length is over the limit of " + std::to_string(max_body) + " bytes");
  }
  // libcurl's detailed message is preferred; the generic text for the code is used only when the
  // buffer stayed empty.
  if (code != CURLE_OK) return unexpected(std::string(error[0] ? error : curl_easy_strerror(code)));
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // Any status counts as success here; callers decide which statuses they accept.
  return status;
}

size_t to_string_sink(char* data, size_t size, size_t count, void* target) {
  auto* out = static_cast<std::string*>(target);
  // Returning a count other than the one offered makes libcurl fail the transfer with a write
  // error; the cap is 1048576 bytes.
  if (out->size() + size * count > (1u << 20)) return 0;  // an update description is small
  out->append(data, size * count);
  return size * count;
}

// A package on its way to its file, cut off at the limit: a body without an
// announced length may stream without end.
struct PackageSink {
  std::FILE* file = nullptr;
  std::uint64_t limit = 0;
  std::uint64_t written = 0;
  bool over_limit = false;
};

size_t to_package_sink(char* data, size_t size, size_t count, void* target) {
  auto* sink = static_cast<PackageSink*>(target);
  const std::uint64_t bytes = static_cast<std::uint64_t>(size) * count;
  // Written as a subtraction so that written + bytes cannot overflow; written never exceeds limit,
  // so it does not wrap. Example: limit 100, written 90, a 20-byte chunk is refused whole.
  if (bytes > sink->limit - sink->written) {
    sink->over_limit = true;
    return 0;  // ends the transfer
  }
  // A short fwrite returns fewer bytes than offered, which also ends the transfer with a write
  // error while over_limit stays false.
  const auto put = std::fwrite(data, 1, bytes, sink->file);
  sink->written += put;
  return put;
}

struct Version {
  unsigned long parts[3] = {0, 0, 0};
  std::string pre;  // empty: a release
};

std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  if (const auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  Version version;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre = text.substr(dash + 1);
    text = text.substr(0, dash);
  }
  for (int i = 0; i < 3; ++i) {
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, version.parts[i]);
    // ptr at the start means no digit was read; a number too large for unsigned long also fails.
    if (ec != std::errc{} || ptr == text.data()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(ptr - text.data()));
    if (i < 2) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
  }
  if (!text.empty()) return std::nullopt;
  return version;
}

// The "file:" fields of a trusted comment ("timestamp:1700000000\tfile:quarvel-0.2.0\tprehashed").
std::vector<std::string_view> signed_file_names(std::string_view comment) {
  constexpr std::string_view kFile = "file:";
  std::vector<std::string_view> names;
  // Fields are split on single spaces or tabs; a comment with two file: fields yields two names,
  // which check_signed_version rejects.
  while (!comment.empty()) {
    const auto end = comment.find_first_of(" \t");
    const auto field = comment.substr(0, end);
    if (field.starts_with(kFile)) names.push_back(field.substr(kFile.size()));
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end + 1);
  }
  return names;
}

// The signed comment must name the package as the offered version's file,
// and nothing else: the version in the update description is not signed.
expected<void, std::string> check_signed_version(std::string_view comment, const std::string& version) {
  constexpr std::string_view kPrefix = "quarvel-";
  const auto names = signed_file_names(comment);
  // Only exactly one file name equal to "quarvel-" plus the offered version passes; for version
  // 0.2.0 that is quarvel-0.2.0.
  if (names.size() == 1 && names.front() == std::string(kPrefix) + version) return {};
  // A single other quarvel- name reports the signed version, so quarvel-0.1.9 against 0.2.0
  // reports 0.1.9; no name, several names or a foreign name get the general message.
  if (names.size() == 1 && names.front().starts_with(kPrefix)) {
    return unexpected("the package is signed as version " + std::string(names.front().substr(kPrefix.size())) +
                      ", not the offered " + version);
  }
  return unexpected("the package's signature does not name the offered version " + version +
                    " (its trusted comment needs file:quarvel-" + version + ")");
}

}  // namespace

// Example: "{{target}}/{{arch}}/{{current_version}}" with linux, x86_64 and 0.1.0 becomes
// "linux/x86_64/0.1.0"; values are inserted without escaping.
std::string update_endpoint_url(const UpdaterSettings& settings, const UpdaterTarget& target) {
  std::string url = settings.endpoint;
  replace_all(url, "{{target}}", target.target);
  replace_all(url, "{{arch}}", target.arch);
  replace_all(url, "{{current_version}}", target.current_version);
  return url;
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
  const auto a = parse_version(candidate);
  const auto b = parse_version(current);
  // Either side unparseable counts as not newer, so a malformed version is neither offered nor
  // installed.
  if (!a || !b) return false;
  for (int i = 0; i < 3; ++i) {
    if (a->parts[i] != b->parts[i]) return a->parts[i] > b->parts[i];
  }
  if (a->pre.empty() != b->pre.empty()) return a->pre.empty();  // a release is newer than its pre-release
  // Two pre-releases compare as whole strings in byte order, so "beta" is newer than "alpha";
  // equal versions are not newer.
  return a->pre > b->pre;
}

expected<std::optional<UpdateInfo>, std::string> check_for_update(const UpdaterSettings& settings,
                                                                  const UpdaterTarget& target) {
  std::string body;
  const auto status = http_get(update_endpoint_url(settings, target), settings, to_string_sink, &body);
  if (!status) return unexpected(status.error());
  // 204 means no update is offered; any status other than 200 is an error.
  if (*status == 204) return std::optional<UpdateInfo>{};
  if (*status != 200) return unexpected("update check failed with HTTP status " + std::to_string(*status));

  // Parsing without exceptions yields a discarded value on malformed text instead of throwing.
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return unexpected(std::string("unreadable update description"));
  UpdateInfo info;
  // Returns false only for a required field that is missing or not a string; an optional field of
  // another type is left empty and accepted.
  const auto text = [&](const char* key, std::string& out, bool required) {
    const auto it = json.find(key);
    if (it != json.end() && it->is_string()) {
      out = it->get<std::string>();
      return true;
    }
    return !required;
  };
  if (!text("version", info.version, true) || !text("url", info.url, true) ||
      !text("signature", info.signature, true) || !text("notes", info.notes, false) ||
      !text("pub_date", info.date, false)) {
    return unexpected(std::string("unreadable update description"));
  }
  // The offered version is compared here too, so an endpoint offering the current or an older
  // version yields no update.
  if (!is_newer_version(info.version, target.current_version)) return std::optional<UpdateInfo>{};
  return std::optional<UpdateInfo>(std::move(info));
}

void UpdateDownloads::discard_all() {
  // Setting closed_ under the mutex orders it against PackageFile's constructor and install, which
  // check it under the same lock.
  std::lock_guard lock(mutex_);
  closed_ = true;
  // A file already renamed by install is no longer at its path, so the installed program is not
  // removed.
  for (const auto& file : files_) ::unlink(file.c_str());
  files_.clear();
}

// A package's file beside the program, known to the program's downloads so
// that an ending program removes it. Removed on destruction unless it was
// installed.
class PackageFile {
 public:
  PackageFile(const std::filesystem::path& program, UpdateDownloads* downloads)
      : path_(program.string() + ".update-XXXXXX"), downloads_(downloads) {
    // The lock spans the closed_ check, the file's creation and its registration, so discard_all
    // cannot run between them and miss a new file.
    std::unique_lock<std::mutex> lock;
    if (downloads_ != nullptr) {
      lock = std::unique_lock(downloads_->mutex_);
      if (downloads_->closed_) {
        error_ = "the program is ending";
        return;
      }
    }
    // mkostemp replaces the trailing XXXXXX of path_ in place and opens the file; O_CLOEXEC keeps
    // the descriptor out of programs this process starts.
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
    if (fd_ < 0) {
      error_ = "cannot write the update: " + std::string(std::strerror(errno));
      return;
    }
    made_ = true;
    if (downloads_ != nullptr) downloads_->files_.insert(path_);
  }
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  ~PackageFile() {
    if (!made_) return;
    std::unique_lock<std::mutex> lock;
    if (downloads_ != nullptr) {
      lock = std::unique_lock(downloads_->mutex_);
      downloads_->files_.erase(path_);
    }
    // An installed file is now the program and stays; if discard_all already removed the file,
    // this unlink finds nothing.
    if (!installed_) ::unlink(path_.c_str());
  }

  // Empty when the file was made.
  [[nodiscard]] const std::string& error() const { return error_; }
  // The open file, for the caller to write and close.
  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] const std::string& path() const { return path_; }
  // The transfer watch reads closed_ directly, so discard_all ends the download without taking the
  // mutex.
  [[nodiscard]] const std::atomic<bool>* stop() const { return downloads_ != nullptr ? &downloads_->closed_ : nullptr; }

  // Renames the file over `program`, unless the program is ending (its file
  // is gone then).
  expected<void, std::string> install(const std::filesystem::path& program) {
    std::unique_lock<std::mutex> lock;
    if (downloads_ != nullptr) {
      lock = std::unique_lock(downloads_->mutex_);
      if (downloads_->closed_) return unexpected(std::string("the program is ending"));
    }
    // The rename happens under the lock, so discard_all either runs first and this refuses, or
    // runs after and finds the path already gone.
    if (::rename(path_.c_str(), program.c_str()) != 0) {
      return unexpected("cannot install the update: " + std::string(std::strerror(errno)));
    }
    installed_ = true;
    return {};
  }

 private:
  std::string path_;
  UpdateDownloads* downloads_;
  std::string error_;
  int fd_ = -1;
  bool made_ = false;
  bool installed_ = false;
};

namespace {

// "<name>.update-" and the six characters mkstemp fills in.
bool is_update_file_name(std::string_view name, std::string_view program_name) {
  constexpr std::string_view kInfix = ".update-";
  // Example: for program "quarvel" the name must be 21 characters, "quarvel.update-" plus six
  // letters or digits.
  if (name.size() != program_name.size() + kInfix.size() + 6 || !name.starts_with(program_name)) return false;
  name.remove_prefix(program_name.size());
  if (!name.starts_with(kInfix)) return false;
  name.remove_prefix(kInfix.size());
  for (const char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

void remove_stale_update_files(const std::filesystem::path& program) {
  const auto folder = program.parent_path();
  const auto program_name = program.filename().string();
  std::error_code error;
  // A folder that cannot be read, or an error while iterating, ends the sweep without a report.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const auto name = it->path().filename().string();
    if (!is_update_file_name(name, program_name)) continue;
    struct stat info {};
    // lstat does not follow links, so only regular files owned by the calling user are removed;
    // symbolic links and other users' files are left.
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) continue;
    ::unlink(it->path().c_str());
  }
}

expected<void, std::string> download_and_install(const UpdaterSettings& settings, const UpdateInfo& update,
                                                 std::string_view running_version, const std::filesystem::path& program,
                                                 UpdateDownloads* downloads) {
  // The checks needing no network or file come first, so a bad version, key or signature fails
  // before anything is downloaded.
  if (!is_newer_version(update.version, running_version)) {
    return unexpected("the offered version " + update.version + " is not newer than " + std::string(running_version));
  }
  const auto key = parse_minisign_public_key(settings.pubkey);
  if (!key) return unexpected(key.error());
  const auto signature_file = decode_base64(update.signature);
  if (!signature_file) return unexpected(std::string("malformed update signature"));

  // The program's mode is read now and applied to the package before the rename.
  struct stat program_stat {};
  if (::stat(program.c_str(), &program_stat) != 0) {
    return unexpected("cannot read " + program.string() + ": " + std::strerror(errno));
  }

  // The package lands beside the program so that the final rename is atomic.
  PackageFile package(program, downloads);
  if (!package.error().empty()) return unexpected(package.error());
  const int fd = package.fd();
  // On success the FILE owns fd and fclose later closes it; on failure fd is still open and is
  // closed here.
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    const int code = errno;
    ::close(fd);
    return unexpected("cannot write the update: " + std::string(std::strerror(code)));
  }
  PackageSink sink{file, settings.max_package_bytes};
  const auto status =
      http_get(update.url, settings, to_package_sink, &sink, settings.max_package_bytes, package.stop());
  // Flushed and synced before closing, so the package's bytes are on disk before verification and
  // the rename.
  const bool written = std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
  std::fclose(file);
  // over_limit is checked before status because the sink's refusal reaches http_get only as a
  // generic write error.
  if (sink.over_limit) {
    return unexpected("update download failed: the package is larger than the limit of " +
                      std::to_string(settings.max_package_bytes) + " bytes");
  }
  if (!status) return unexpected("update download failed: " + status.error());
  if (*status != 200) return unexpected("update download failed with HTTP status " + std::to_string(*status));
  if (!written) return unexpected("cannot write the update: " + std::string(std::strerror(errno)));

  // Verification reads the closed package back from its path and yields the signed trusted comment
  // on success.
  const auto comment = verify_minisign_file(package.path(), *signature_file, *key);
  if (!comment) return unexpected(comment.error());
  if (auto named = check_signed_version(*comment, update.version); !named) return unexpected(named.error());
  // 07777 keeps the permission bits, setuid, setgid and sticky included, and drops the file-type
  // bits of st_mode.
  if (::chmod(package.path().c_str(), program_stat.st_mode & 07777) != 0) {
    return unexpected("cannot install the update: " + std::string(std::strerror(errno)));
  }
  // Every return before this leaves the program unchanged and lets ~PackageFile remove the
  // package.
  return package.install(program);
}

}  // namespace quarvel::launcher
