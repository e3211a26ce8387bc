/*
 * Builds a game's command line and environment, starts it with posix_spawn, and waits for its
 * exit. child_environment merges the host's environment with overrides, and pointers turns string
 * vectors into null-terminated pointer arrays into those strings. The strings therefore have to
 * outlive the spawn call. grant_owner_execute adds the owner execute bit while keeping the file's
 * modification time.
 */
#include "launcher/games/game-process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>

extern char** environ;

namespace quarvel::launcher {
namespace {

// Turns an error number into an IoError carrying the system's message for it.
core::IoError io_error(int code) { return core::IoError{code, std::system_category().message(code)}; }

// NAME=VALUE lines of the host's environment with `extra` put in place of
// variables of the same names.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> lines;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view line(*entry);
    // The name is the text before the first '='; an entry without one is compared whole.
    const std::string_view name = line.substr(0, line.find('='));
    const bool replaced =
        std::any_of(extra.begin(), extra.end(), [&](const auto& variable) { return variable.first == name; });
    // Host variables named in `extra` are dropped here, and `extra` supplies them below in its own
    // order.
    if (!replaced) lines.emplace_back(line);
  }
  for (const auto& [name, value] : extra) lines.push_back(name + "=" + value);
  return lines;
}

// The pointers reach into `texts`, which must not be resized or destroyed until they are no longer
// used.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

void grant_owner_execute(const std::filesystem::path& program) {
  struct stat info {};
  // Stops without change when the file cannot be stat'ed, is not a regular file, or already has
  // the owner execute bit.
  if (::stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) != 0) return;
  // Masking with 07777 keeps every existing permission, setuid and sticky bits included, and only
  // adds the owner execute bit.
  if (::chmod(program.c_str(), (info.st_mode & 07777) | S_IXUSR) != 0) return;
  // The install record compares modification times: keep this one exact.
  const timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
  (void)::utimensat(AT_FDCWD, program.c_str(), times, 0);
}

expected<pid_t, core::IoError> spawn_game_process(const GameProcessSpec& spec) {
  // argv[0] is the program's full path, followed by each of the spec's arguments.
  std::vector<std::string> argv_texts{spec.program.string()};
  argv_texts.insert(argv_texts.end(), spec.args.begin(), spec.args.end());
  std::vector<std::string> env_texts = child_environment(spec.env);
  auto argv = pointers(argv_texts);
  auto envp = pointers(env_texts);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (const int rc = ::posix_spawn_file_actions_init(&actions); rc != 0) return unexpected(io_error(rc));
  // The file actions are destroyed here because the later shared cleanup is never reached.
  if (const int rc = ::posix_spawnattr_init(&attributes); rc != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return unexpected(io_error(rc));
  }
  // The game starts with default signal handling and nothing blocked, and
  // holds none of the host's descriptors beyond the standard three.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // Each step runs only when every earlier one succeeded, so `rc` carries the first failure to the
  // spawn check.
  int rc = ::posix_spawn_file_actions_addchdir_np(&actions, spec.working_dir.c_str());
  if (rc == 0 && spec.streams == GameStreams::OutputToStderr) {
    rc = ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The child's standard output becomes a copy of the host's standard error.
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  }
  // Every descriptor from 3 upward is closed in the child.
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(&attributes, &none);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&attributes, &all);
  if (rc == 0) rc = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // Both objects are destroyed whether or not the spawn ran.
  if (rc == 0) rc = ::posix_spawn(&pid, spec.program.c_str(), &actions, &attributes, argv.data(), envp.data());
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return unexpected(io_error(rc));
  return pid;
}

std::optional<std::int32_t> wait_game_exit(pid_t pid) {
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, 0);
    if (done == pid) break;
    // An interrupted wait is retried; any other failure, such as a pid that is not a child,
    // answers nothing.
    if (done < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
  // A process ended by a signal has no exit status, so it answers nothing.
  if (!WIFEXITED(status)) return std::nullopt;
  return static_cast<std::int32_t>(WEXITSTATUS(status));
}

}  // namespace quarvel::launcher
