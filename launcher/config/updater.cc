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
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

}  // namespace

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
  for (char& c : *host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (*scheme == "https") return true;
  // Plain http only to this machine (test servers).
  return *scheme == "http" && (*host == "127.0.0.1" || *host == "localhost" || *host == "[::1]");
}

namespace {

using Sink = size_t (*)(char*, size_t, size_t, void*);

// `max_body`: a body that announces a greater length is refused before it
// is received (0: no such check).
expected<long, std::string> http_get(const std::string& url, Sink sink, void* target, std::uint64_t max_body = 0) {
  if (!is_allowed_update_address(url)) return unexpected("refusing insecure update address " + url);
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return unexpected(std::string("HTTP client unavailable"));
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, build::kHttpUserAgent);
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, sink);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, target);
  if (max_body > 0) curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body));
  const auto code = curl_easy_perform(curl.get());
  if (code == CURLE_FILESIZE_EXCEEDED) {
    return unexpected("the announced length is over the limit of " + std::to_string(max_body) + " bytes");
  }
  if (code != CURLE_OK) return unexpected(std::string(error[0] ? error : curl_easy_strerror(code)));
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

size_t to_string_sink(char* data, size_t size, size_t count, void* target) {
  auto* out = static_cast<std::string*>(target);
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
  if (bytes > sink->limit - sink->written) {
    sink->over_limit = true;
    return 0;  // ends the transfer
  }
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

// The version that a trusted comment names through the package's file name
// ("timestamp:1700000000\tfile:quarvel-0.2.0\tprehashed"); nothing when it
// names no file of that form.
std::optional<std::string> signed_package_version(std::string_view comment) {
  constexpr std::string_view kFile = "file:quarvel-";
  while (!comment.empty()) {
    const auto end = comment.find_first_of(" \t");
    const auto field = comment.substr(0, end);
    if (field.starts_with(kFile)) return std::string(field.substr(kFile.size()));
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace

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
  if (!a || !b) return false;
  for (int i = 0; i < 3; ++i) {
    if (a->parts[i] != b->parts[i]) return a->parts[i] > b->parts[i];
  }
  if (a->pre.empty() != b->pre.empty()) return a->pre.empty();  // a release is newer than its pre-release
  return a->pre > b->pre;
}

expected<std::optional<UpdateInfo>, std::string> check_for_update(const UpdaterSettings& settings,
                                                                  const UpdaterTarget& target) {
  std::string body;
  const auto status = http_get(update_endpoint_url(settings, target), to_string_sink, &body);
  if (!status) return unexpected(status.error());
  if (*status == 204) return std::optional<UpdateInfo>{};
  if (*status != 200) return unexpected("update check failed with HTTP status " + std::to_string(*status));

  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return unexpected(std::string("unreadable update description"));
  UpdateInfo info;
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
  if (!is_newer_version(info.version, target.current_version)) return std::optional<UpdateInfo>{};
  return std::optional<UpdateInfo>(std::move(info));
}

expected<void, std::string> download_and_install(const UpdaterSettings& settings, const UpdateInfo& update,
                                                 std::string_view running_version,
                                                 const std::filesystem::path& program) {
  if (!is_newer_version(update.version, running_version)) {
    return unexpected("the offered version " + update.version + " is not newer than " + std::string(running_version));
  }
  const auto key = parse_minisign_public_key(settings.pubkey);
  if (!key) return unexpected(key.error());
  const auto signature_file = decode_base64(update.signature);
  if (!signature_file) return unexpected(std::string("malformed update signature"));

  struct stat program_stat {};
  if (::stat(program.c_str(), &program_stat) != 0) {
    return unexpected("cannot read " + program.string() + ": " + std::strerror(errno));
  }

  // The package lands beside the program so that the final rename is atomic.
  std::string temp_path = program.string() + ".update-XXXXXX";
  const int fd = ::mkostemp(temp_path.data(), O_CLOEXEC);
  if (fd < 0) return unexpected("cannot write the update: " + std::string(std::strerror(errno)));
  std::FILE* file = ::fdopen(fd, "wb");
  const auto discard = [&](std::string message) {
    ::unlink(temp_path.c_str());
    return unexpected(std::move(message));
  };
  if (file == nullptr) {
    ::close(fd);
    return discard("cannot write the update: " + std::string(std::strerror(errno)));
  }
  PackageSink sink{file, settings.max_package_bytes};
  const auto status = http_get(update.url, to_package_sink, &sink, settings.max_package_bytes);
  const bool written = std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
  std::fclose(file);
  if (sink.over_limit) {
    return discard("update download failed: the package is larger than the limit of " +
                   std::to_string(settings.max_package_bytes) + " bytes");
  }
  if (!status) return discard("update download failed: " + status.error());
  if (*status != 200) return discard("update download failed with HTTP status " + std::to_string(*status));
  if (!written) return discard("cannot write the update: " + std::string(std::strerror(errno)));

  const auto comment = verify_minisign_file(temp_path, *signature_file, *key);
  if (!comment) return discard(comment.error());
  if (const auto signed_version = signed_package_version(*comment);
      signed_version && *signed_version != update.version) {
    return discard("the package is signed as version " + *signed_version + ", not the offered " + update.version);
  }
  if (::chmod(temp_path.c_str(), program_stat.st_mode & 07777) != 0 ||
      ::rename(temp_path.c_str(), program.c_str()) != 0) {
    return discard("cannot install the update: " + std::string(std::strerror(errno)));
  }
  return {};
}

}  // namespace quarvel::launcher
