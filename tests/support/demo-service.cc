/*
 * Starts the demo service script under setpriv as a child in a process group of its own, with its
 * standard output on a pipe and its input on /dev/null. A reader thread splits that pipe into
 * lines kept under mutex_, and the constructor polls those lines every 20 ms until the first one
 * arrives, taking the URL from it when it is the ready line, or stops early if the child exits.
 * The destructor signals the whole group, reaps the child and then joins the reader, which ends
 * once read reports end of input.
 */
#include "tests/support/demo-service.h"

#include "tests/support/wait-for.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace quarvel::test {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kReady = "listening on ";

}  // namespace

// Overwrites any key files already in data; the private key is narrowed to owner read and write
// only.
void DemoService::use_test_key(const fs::path& data) {
  fs::create_directories(data);
  const fs::path fixtures = QUARVEL_TEST_FIXTURES;
  fs::copy_file(fixtures / "manifest-test-key.pem", data / "manifest-key.pem", fs::copy_options::overwrite_existing);
  fs::permissions(data / "manifest-key.pem", fs::perms::owner_read | fs::perms::owner_write);
  fs::copy_file(fixtures / "manifest-test-key.pub", data / "manifest-public-key.txt",
                fs::copy_options::overwrite_existing);
}

DemoService::DemoService(const Options& options) {
  int fds[2];
  // On a pipe failure the object keeps pid_ at -1 and an empty url, the same state as a failed
  // spawn.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  // setpriv: the service ends with this process even when a test crashes,
  // instead of holding on to the test's output.
  std::vector<std::string> args = {"setpriv", "--pdeathsig",         "TERM",   "--",
                                   "bash",    QUARVEL_DEMO_SERVICE,  "--port", std::to_string(options.port),
                                   "--data",  options.data.string(), "--test"};
  if (!options.game_program.empty()) {
    args.push_back("--game-program");
    args.push_back(options.game_program);
  }
  std::vector<char*> argv;
  // argv points into the strings of args, so args must stay alive until posix_spawnp has run.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 in the child clears close-on-exec on the copy, so the pipe survives the exec only as
  // standard output.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A process group of its own: stopping it reaches whatever it started.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group id 0 makes the child lead a new group whose id is its pid, which the destructor's
  // kill(-pid_) relies on.
  posix_spawnattr_setpgroup(&attributes, 0);
  const int spawned = posix_spawnp(&pid_, "setpriv", &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    pid_ = -1;
    ::close(fds[0]);
    return;
  }
  // The parent's write end is already closed, so the reader sees end of input once the service's
  // side of the pipe closes.
  reader_ = std::thread([this, fd = fds[0]] { read_lines(fd); });

  const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(mutex_);
      if (!lines_.empty()) {
        // Only the first line is examined: if it is not the ready line the wait still ends,
        // leaving url empty.
        if (lines_.front().starts_with(kReady)) url_ = lines_.front().substr(kReady.size());
        break;
      }
    }
    int status = 0;
    // A child that exited is reaped here and pid_ becomes -1, so the destructor neither signals
    // nor waits for it.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

DemoService::~DemoService() {
  // The negative pid sends SIGTERM to every process in the child's group.
  if (pid_ > 0) {
    ::kill(-pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // Joined after the child is reaped, when its output pipe is closing.
  if (reader_.joinable()) reader_.join();
}

std::vector<std::string> DemoService::output() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

// Reads every line for as long as the service runs, so that its output never blocks it.
void DemoService::read_lines(int fd) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    // Each complete line is taken without its line feed; a trailing partial line stays in pending
    // and is dropped at end of input.
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      std::lock_guard lock(mutex_);
      lines_.push_back(pending.substr(0, end));
    }
  }
  ::close(fd);
}

}  // namespace quarvel::test
