#include "core/folder-lock.h"

#include "tests/support/temp-dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

namespace quarvel::core {
namespace {

namespace fs = std::filesystem;

// Another process that tries, or takes and keeps, a plain flock on a folder,
// as a second launcher would.
class OtherProcess {
 public:
  // Whether another process could lock `dir` right now (it lets go at once).
  static bool could_lock(const fs::path& dir) {
    const pid_t child = ::fork();
    if (child == 0) {
      const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // Removes the folder `dir` and, if `make_again`, makes a new one under the
  // same name; waits until that is done.
  static void replace(const fs::path& dir, bool make_again) {
    const char* path = dir.c_str();
    const pid_t child = ::fork();
    if (child == 0) {
      const bool done = ::rmdir(path) == 0 && (!make_again || ::mkdir(path, 0755) == 0);
      ::_exit(done ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the folder was replaced";
  }

  // Takes the lock of `dir` (exclusive as an install, or shared as a running
  // game) and keeps it until this object goes.
  explicit OtherProcess(const fs::path& dir, int mode = LOCK_EX) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      const char held = fd >= 0 && ::flock(fd, mode | LOCK_NB) == 0 ? 'y' : 'n';
      (void)::write(ready[1], &held, 1);
      char end = 0;
      (void)::read(release[0], &end, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char held = 'n';
    holds_ = ::read(ready[0], &held, 1) == 1 && held == 'y';
    ::close(ready[0]);
  }
  ~OtherProcess() {
    ::close(release_);
    int status = 0;
    if (child_ > 0) ::waitpid(child_, &status, 0);
  }
  OtherProcess(const OtherProcess&) = delete;
  OtherProcess& operator=(const OtherProcess&) = delete;

  [[nodiscard]] bool holds() const { return holds_; }

 private:
  pid_t child_ = -1;
  int release_ = -1;
  bool holds_ = false;
};

TEST(FolderLock, KeepsOtherProcessesOutAndIsSharedWithinThisOne) {
  const test::TempDir dir;
  const fs::path game = dir.path() / "library" / "demo";

  auto first = lock_folder(game, true);
  ASSERT_TRUE(first.has_value()) << first.error().error.message();
  EXPECT_TRUE(fs::is_directory(game)) << "made with its parents";
  EXPECT_FALSE(OtherProcess::could_lock(game));

  std::optional<FolderLock> second;
  {
    auto shared = lock_folder(game, false);
    ASSERT_TRUE(shared.has_value()) << "this process's second hold is not refused";
    second.emplace(std::move(shared).value());
  }
  *first = FolderLock();
  EXPECT_FALSE(OtherProcess::could_lock(game)) << "released while another hold is left";
  second.reset();
  EXPECT_TRUE(OtherProcess::could_lock(game));
}

// This process's hold on one folder says nothing of another: neither of a
// folder beside it on the same device, nor of a folder made again under the
// same name while the old one is still held open.
TEST(FolderLock, EachFolderOnADeviceHasALockOfItsOwn) {
  const test::TempDir dir;
  const fs::path first = dir.path() / "demo";
  const fs::path beside = dir.path() / "other";
  auto held = lock_folder(first, true);
  ASSERT_TRUE(held.has_value());

  auto other = lock_folder(beside, true);
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(OtherProcess::could_lock(beside)) << "the folder beside it is locked too";

  fs::remove(first);
  fs::create_directory(first);
  ASSERT_TRUE(OtherProcess::could_lock(first)) << "the folder made again is not locked yet";
  auto again = lock_folder(first, false);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(OtherProcess::could_lock(first)) << "the folder made again is locked now";
}

TEST(FolderLock, AFolderAnotherProcessHoldsIsBusyUntilItLetsGo) {
  const test::TempDir dir;
  const fs::path game = dir.path() / "demo";
  fs::create_directories(game);
  {
    const OtherProcess other(game);
    ASSERT_TRUE(other.holds());
    for (const bool create : {false, true}) {
      const auto refused = lock_folder(game, create);
      ASSERT_FALSE(refused.has_value());
      EXPECT_TRUE(refused.error().busy);
    }
  }
  EXPECT_TRUE(lock_folder(game, false).has_value());
}

// Games running from a folder share it, also across processes; an install
// or uninstall needs it alone, and a refusal tells whether only running games
// hold it.
TEST(FolderLock, RunningGamesShareTheFolderAndInstallsTellThemApart) {
  const test::TempDir dir;
  const fs::path game = dir.path() / "demo";
  fs::create_directories(game);
  struct Case {
    int other_mode;
    FolderHold hold;
    bool busy;
    bool game_running;
  };
  const Case cases[] = {
      {LOCK_SH, FolderHold::Shared, false, false},
      {LOCK_SH, FolderHold::Exclusive, true, true},
      {LOCK_EX, FolderHold::Shared, true, false},
      {LOCK_EX, FolderHold::Exclusive, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.other_mode) + (c.hold == FolderHold::Shared ? " shared" : " exclusive"));
    {
      const OtherProcess other(game, c.other_mode);
      ASSERT_TRUE(other.holds());
      const auto locked = lock_folder(game, false, c.hold);
      EXPECT_EQ(!locked.has_value(), c.busy);
      if (!locked) {
        EXPECT_TRUE(locked.error().busy);
        EXPECT_EQ(locked.error().game_running, c.game_running);
      }
    }
    EXPECT_TRUE(OtherProcess::could_lock(game)) << "every hold is gone again";
  }
  const auto shared = lock_folder(game, false, FolderHold::Shared);
  ASSERT_TRUE(shared.has_value());
  EXPECT_FALSE(OtherProcess::could_lock(game)) << "a running game keeps installs of other processes out";
}

// Another process removes the folder between our open and our lock, and
// makes it again or not: the lock we end up with belongs to the folder the
// path names now, never to the removed one, and a folder that is gone and
// not to be made is missing.
TEST(FolderLock, AFolderReplacedBetweenTheOpenAndTheLockIsLockedAsItIsNow) {
  struct Case {
    bool make_again;
    bool create;
  };
  for (const Case c : {Case{true, false}, Case{false, false}, Case{false, true}}) {
    SCOPED_TRACE(std::string(c.make_again ? "made again" : "removed") + (c.create ? ", create" : ""));
    const test::TempDir dir;
    const fs::path game = dir.path() / "demo";
    fs::create_directories(game);
    int opened = 0;
    set_folder_lock_pause([&](const fs::path&) {
      if (++opened == 1) OtherProcess::replace(game, c.make_again);
    });
    const auto locked = lock_folder(game, c.create);
    set_folder_lock_pause({});
    if (!c.make_again && !c.create) {
      ASSERT_FALSE(locked.has_value());
      EXPECT_FALSE(locked.error().busy);
      EXPECT_EQ(locked.error().error.code, ENOENT);
      continue;
    }
    ASSERT_TRUE(locked.has_value());
    EXPECT_EQ(opened, 2) << "opened once more after the folder changed";
    EXPECT_TRUE(fs::is_directory(game));
    EXPECT_FALSE(OtherProcess::could_lock(game)) << "the folder there now is the one locked";
  }
}

TEST(FolderLock, AMissingFolderIsMadeOnlyWhenAsked) {
  const test::TempDir dir;
  const fs::path game = dir.path() / "demo";

  const auto missing = lock_folder(game, false);
  ASSERT_FALSE(missing.has_value());
  EXPECT_FALSE(missing.error().busy);
  EXPECT_EQ(missing.error().error.code, ENOENT);
  EXPECT_FALSE(fs::exists(game));

  dir.write("file", "not a folder");
  const auto not_folder = lock_folder(dir.path() / "file" / "demo", true);
  ASSERT_FALSE(not_folder.has_value());
  EXPECT_FALSE(not_folder.error().busy);
  EXPECT_NE(not_folder.error().error.code, 0);
}

}  // namespace
}  // namespace quarvel::core
