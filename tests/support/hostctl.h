// Drives a quarvel-hostctl process: one JSON request line per call on its
// standard input, its answer and event lines read back on a thread of ours.
#pragma once

#include "tests/support/wait-for.h"

#include <sys/types.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarvel::test {

class HostCtl {
 public:
  // Starts `program` with our environment plus `env` (replacing same names).
  HostCtl(const std::string& program, const std::map<std::string, std::string>& env);
  ~HostCtl();
  HostCtl(const HostCtl&) = delete;
  HostCtl& operator=(const HostCtl&) = delete;

  // Sends one call and waits for its answer line: {"id":N,"ok":…} or
  // {"id":N,"error":…}; null after 30 s without one.
  nlohmann::json call(const std::string& command, const nlohmann::json& args = nlohmann::json::object());

  // Sends call `id` without waiting, so that calls can overlap; the ids are
  // the caller's own (keep them apart from those call() numbers).
  void send(const nlohmann::json& id, const std::string& command,
            const nlohmann::json& args = nlohmann::json::object());
  // Sends one request line as it is, whatever its shape.
  void send(const nlohmann::json& request);
  // Sends `text` and a line feed.
  void send_line(const std::string& text);
  // The answer line of call `id`, waiting for it; null when none comes.
  [[nodiscard]] nlohmann::json answer(const nlohmann::json& id) const;
  // Where the answer to call `id` stands among all output lines (waits for it).
  [[nodiscard]] std::size_t position(const nlohmann::json& id) const;

  // Every output line so far, in order.
  [[nodiscard]] std::vector<nlohmann::json> lines() const;
  // The same lines as written, to check the order of members.
  [[nodiscard]] std::vector<std::string> raw_lines() const;
  // The payloads of the events called `name`, in order.
  [[nodiscard]] std::vector<nlohmann::json> events(const std::string& name) const;
  bool wait(const std::function<bool(const std::vector<nlohmann::json>&)>& done,
            std::chrono::milliseconds timeout = kHangGuard) const;

  // The process, for a test that kills it at a point of its choosing.
  [[nodiscard]] pid_t pid() const { return pid_; }

  // Ends the input and answers the exit status (-1 when it had to be killed).
  int finish();

 private:
  void read_lines();

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int next_id_ = 1;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<nlohmann::json> lines_;
  std::vector<std::string> raw_lines_;
  std::thread reader_;
  bool finished_ = false;
  int status_ = -1;
};

}  // namespace quarvel::test
