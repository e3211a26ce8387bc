// One running instance per user and application identifier. The first start
// holds an exclusive lock on a file in a private runtime folder (0700) for its
// whole life and listens on a Unix socket beside it; a later start finds the
// lock taken, hands its argument list and working folder to the running one
// over the socket and ends. A crash releases the lock.
#pragma once

#include "core/result.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::platform {

struct StartRequest {
  std::vector<std::string> args;  // program path first
  std::string cwd;
};

// The line a later start sends, without its line feed: one JSON object
// {"args":[...],"cwd":...} whose texts are JSON strings when they are UTF-8
// and arrays of their byte values when they are not.
[[nodiscard]] std::string start_request_line(const StartRequest& request);
// The request of such a line; nothing when the line is anything else.
[[nodiscard]] std::optional<StartRequest> read_start_request(std::string_view line);

// $XDG_RUNTIME_DIR/<identifier> when the variable names an absolute folder,
// else <cache home>/<identifier>/instance: a folder in the user's own home,
// where no other user can create it first (as one could in /tmp). Nothing
// when the system names neither.
[[nodiscard]] std::optional<std::filesystem::path> instance_folder(const std::string& identifier);

class SingleInstance {
 public:
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Becomes the running instance (a value), or hands `own` to the running
  // instance and answers null. A holder of the lock that goes away meanwhile
  // (a restart) leaves the lock to this start. Entries of other users in the
  // folder are removed; when one cannot be, the first folder of the row
  // "<folder>-2", "<folder>-3", ... that is clear serves instead. Fails when
  // the folder is unsafe or the running instance does not take the request
  // within `patience_ms`.
  [[nodiscard]] static expected<std::unique_ptr<SingleInstance>, std::string> claim(const std::string& identifier,
                                                                                    const StartRequest& own,
                                                                                    int patience_ms = 5000);

  // Main thread: from now on every later start's request reaches `handler`
  // on the main thread, in arrival order. Requests that arrived earlier wait
  // in the socket's queue.
  void listen(std::function<void(StartRequest)> handler);

  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

 private:
  SingleInstance() = default;
  static int on_connection(int fd, unsigned condition, void* self);

  std::filesystem::path folder_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  unsigned watch_ = 0;
  std::function<void(StartRequest)> handler_;
};

}  // namespace quarvel::platform
