// Runs the demo service (scripts/demo-service.sh) in test mode on a free
// port for tests of the real program.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarvel::test {

class DemoService {
 public:
  struct Options {
    std::filesystem::path data;     // its data folder (key pair, content)
    std::string game_program = {};  // --game-program, when not empty
    int port = 0;                   // 0: a free one
  };

  // Copies the manifest test key pair of tests/fixtures into `data`, so that
  // the service signs releases with the key that test builds verify.
  static void use_test_key(const std::filesystem::path& data);

  // Starts the service and waits (a minute at most) for its first line.
  explicit DemoService(const Options& options);
  // Stops it (SIGTERM to its process group) and waits for it.
  ~DemoService();
  DemoService(const DemoService&) = delete;
  DemoService& operator=(const DemoService&) = delete;

  // "http://127.0.0.1:PORT"; empty when it did not start.
  [[nodiscard]] const std::string& url() const { return url_; }
  // Every line it printed so far.
  [[nodiscard]] std::vector<std::string> output() const;

 private:
  void read_lines(int fd);

  pid_t pid_ = -1;
  std::string url_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace quarvel::test
