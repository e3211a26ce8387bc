#include "launcher/platform/single-instance.h"

#include "core/json-text.h"
#include "launcher/base/display-text.h"
#include "launcher/state/app-dirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace quarvel::platform {
namespace {

constexpr std::size_t kMaxRequestBytes = 256 * 1024;
constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
// How many folders to try when others' entries block the first ones.
constexpr int kFreshFolders = 8;

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// Creates the folder when missing, then insists that it is a real folder of
// ours. One of ours that others may enter (made by hand, or under another
// umask) is closed to them; a link, another user's folder or anything else
// is refused.
expected<void, std::string> ensure_private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return unexpected(system_error(folder.string()));
  const std::string refused = folder.string() + ": not a private folder of this user";
  // Opened without following a link, so that the mode is changed on exactly
  // the folder that was checked.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return unexpected(errno == ELOOP || errno == ENOTDIR ? refused : system_error(folder.string()));
  struct stat info {};
  const bool ours = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
  const int error = ours && (info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0 ? errno : 0;
  ::close(fd);
  if (!ours) return unexpected(refused);
  if (error != 0) return unexpected(folder.string() + ": " + std::strerror(error));
  return {};
}

// Removes what other users put into the folder while it was open to them
// (a lock file or socket of theirs would block every start or let them pose
// as the running instance). Fails when one of those entries cannot be
// removed. The folder is private by now, so its entries stay as listed.
expected<void, std::string> remove_foreign_entries(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return unexpected(system_error(folder.string()));
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return unexpected(system_error(folder.string()));
  }
  std::vector<std::string> foreign;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_uid != ::getuid()) {
      foreign.emplace_back(name);
    }
  }
  ::closedir(dir);
  for (const auto& name : foreign) {
    std::error_code error;
    std::filesystem::remove_all(folder / name, error);
    if (error) return unexpected((folder / name).string() + ": another user's entry: " + error.message());
  }
  return {};
}

expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof(address.sun_path)) return unexpected(path.string() + ": path too long");
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return address;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const auto written = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Reads up to the first line feed (or the end), within the size limit.
bool read_line(int fd, std::string& line) {
  char buffer[4096];
  while (line.size() < kMaxRequestBytes) {
    const auto got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return !line.empty();
    line.append(buffer, static_cast<std::size_t>(got));
    if (const auto end = line.find('\n'); end != std::string::npos) {
      line.resize(end);
      return true;
    }
  }
  return false;
}

void set_timeout(int fd, int milliseconds) {
  timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// A text on the hand-over line: a JSON string when it is UTF-8, else its
// bytes as an array of numbers, which the receiver turns back into the same
// bytes (a program path, an argument or a working folder need not be UTF-8).
nlohmann::json wire_text(const std::string& text) {
  if (launcher::utf8_lossy(text) == text) return text;
  nlohmann::json bytes = nlohmann::json::array();
  for (const char c : text) bytes.push_back(static_cast<unsigned char>(c));
  return bytes;
}

std::optional<std::string> text_from_wire(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_array()) return std::nullopt;
  std::string text;
  for (const auto& byte : value) {
    if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255) return std::nullopt;
    text.push_back(static_cast<char>(byte.get<std::uint64_t>()));
  }
  return text;
}

enum class HandOver { delivered, unreached, not_taken };

// One attempt to give `line` to the instance listening at `address`.
HandOver try_hand_over(const sockaddr_un& address, const std::string& line, int patience_ms) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return HandOver::unreached;
  set_timeout(fd, std::max(patience_ms, 1));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(sockaddr_un)) != 0) {
    ::close(fd);
    return HandOver::unreached;
  }
  std::string answer;
  const bool delivered = write_all(fd, line) && read_line(fd, answer) && answer == "ok";
  ::close(fd);
  return delivered ? HandOver::delivered : HandOver::not_taken;
}

}  // namespace

std::optional<StartRequest> read_start_request(std::string_view line) {
  if (core::holds_nul(line)) return std::nullopt;
  const auto json = nlohmann::json::parse(line, nullptr, false);
  if (!json.is_object() || !json.contains("args") || !json["args"].is_array() || !json.contains("cwd")) {
    return std::nullopt;
  }
  StartRequest request;
  auto cwd = text_from_wire(json["cwd"]);
  if (!cwd) return std::nullopt;
  request.cwd = std::move(*cwd);
  for (const auto& value : json["args"]) {
    auto arg = text_from_wire(value);
    if (!arg) return std::nullopt;
    request.args.push_back(std::move(*arg));
  }
  return request;
}

std::string start_request_line(const StartRequest& own) {
  nlohmann::json args = nlohmann::json::array();
  for (const auto& arg : own.args) args.push_back(wire_text(arg));
  return nlohmann::json{{"args", args}, {"cwd", wire_text(own.cwd)}}.dump();
}

std::optional<std::filesystem::path> instance_folder(const std::string& identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::filesystem::path(runtime) / identifier;
  if (auto cache = launcher::cache_home_from_environment()) return *cache / identifier / "instance";
  return std::nullopt;
}

SingleInstance::~SingleInstance() {
  if (watch_ != 0) g_source_remove(watch_);
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink((folder_ / kSocketName).c_str());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);  // releases the lock
}

expected<std::unique_ptr<SingleInstance>, std::string> SingleInstance::claim(const std::string& identifier,
                                                                             const StartRequest& own, int patience_ms) {
  std::unique_ptr<SingleInstance> instance(new SingleInstance());
  auto folder = instance_folder(identifier);
  if (!folder) return unexpected(std::string("no runtime folder and no home folder"));
  std::error_code error;
  std::filesystem::create_directories(folder->parent_path(), error);
  if (error) return unexpected(folder->parent_path().string() + ": " + error.message());
  // When another user's entry cannot be removed, the next of a fixed row of
  // fresh folders serves: every start takes the same way to the same one.
  for (int fresh = 1;; ++fresh) {
    instance->folder_ = fresh == 1 ? *folder : std::filesystem::path(folder->string() + "-" + std::to_string(fresh));
    if (auto made = ensure_private_folder(instance->folder_); !made) return unexpected(made.error());
    auto cleared = remove_foreign_entries(instance->folder_);
    if (cleared) break;
    if (fresh == kFreshFolders) return unexpected(cleared.error());
  }

  const auto lock_path = instance->folder_ / kLockName;
  instance->lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (instance->lock_fd_ < 0) return unexpected(system_error(lock_path.string()));
  // A folder that was open to others may hold a lock file of theirs, through
  // which they could pose as the running instance.
  struct stat lock_info {};
  if (::fstat(instance->lock_fd_, &lock_info) != 0 || lock_info.st_uid != ::getuid()) {
    return unexpected(lock_path.string() + ": not a file of this user");
  }

  const auto socket_path = instance->folder_ / kSocketName;
  auto address = socket_address(socket_path);
  if (!address) return unexpected(address.error());

  // While another instance holds the lock, hand it this start. That instance
  // may still be starting (its lock exists before its socket) or ending (it
  // gave the lock up for a restart): keep trying the lock as well as the
  // socket until the patience runs out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience_ms);
  const std::string line = start_request_line(own) + "\n";
  while (::flock(instance->lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return unexpected(system_error(lock_path.string()));
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const auto attempt = try_hand_over(*address, line, static_cast<int>(left.count()));
    if (attempt == HandOver::delivered) return std::unique_ptr<SingleInstance>();
    if (std::chrono::steady_clock::now() >= deadline) {
      return unexpected(std::string(attempt == HandOver::not_taken
                                        ? "the running instance did not take the request"
                                        : "another instance holds the lock but does not answer"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  ::unlink(socket_path.c_str());  // left by an instance that crashed
  instance->listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (instance->listen_fd_ < 0) return unexpected(system_error("socket"));
  if (::bind(instance->listen_fd_, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0 ||
      ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(instance->listen_fd_, 16) != 0) {
    return unexpected(system_error(socket_path.string()));
  }
  return instance;
}

void SingleInstance::listen(std::function<void(StartRequest)> handler) {
  handler_ = std::move(handler);
  if (watch_ == 0 && listen_fd_ >= 0) {
    watch_ =
        g_unix_fd_add(listen_fd_, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&SingleInstance::on_connection), this);
  }
}

int SingleInstance::on_connection(int fd, unsigned, void* data) {
  auto* self = static_cast<SingleInstance*>(data);
  const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) return G_SOURCE_CONTINUE;

  // Only a start of the same user may hand over its arguments.
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.uid != ::getuid()) {
    ::close(peer);
    return G_SOURCE_CONTINUE;
  }

  set_timeout(peer, 2000);
  std::string line;
  const auto request = read_line(peer, line) ? read_start_request(line) : std::nullopt;
  if (request) write_all(peer, "ok\n");
  ::close(peer);
  if (request && self->handler_) self->handler_(*request);
  return G_SOURCE_CONTINUE;
}

}  // namespace quarvel::platform
