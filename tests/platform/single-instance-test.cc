/*
 * Tests the single-instance claim. The first claim of an identifier returns an instance that holds
 * a folder, and later claims hand their arguments and working directory to it and then end.
 * `claim` gives an error string, a null pointer after a hand-over, or an owning pointer when it
 * holds the claim. The fixture points XDG_RUNTIME_DIR at a fresh temporary folder, so claims land
 * in runtime/identifier. The cases cover the folder's mode and owner, links, foreign entries, the
 * fallback to the cache, a release during a hand-over, the request line format and a holder that
 * never answers.
 */
#include "launcher/platform/single-instance.h"

#include "tests/platform/gtk-helpers.h"
#include "tests/support/scoped-env.h"
#include "tests/support/temp-dir.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace quarvel::platform {
namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  // 0700 is the private mode that the XDG base directory rules give a runtime folder, so only what
  // each test prepares inside it decides the result.
  void SetUp() override { ::chmod(runtime_.path().c_str(), 0700); }
  test::TempDir runtime_;
  // Declared after runtime_ because its initializer reads runtime_.path(); members are built in
  // declaration order.
  test::ScopedEnv env_{"XDG_RUNTIME_DIR", runtime_.path().string()};
  const std::string identifier_ = "com.quarvel.test";
};

TEST_F(SingleInstanceTest, SecondClaimHandsItsArgumentsToTheFirstAndEnds) {
  auto first = SingleInstance::claim(identifier_, {{"/opt/quarvel"}, "/"});
  ASSERT_TRUE(first) << first.error();
  // A non-null pointer means this call holds the claim; a null one would mean it handed over to
  // another holder.
  ASSERT_TRUE(*first);
  EXPECT_EQ((*first)->folder(), runtime_.path() / identifier_);

  std::vector<StartRequest> received;
  (*first)->listen([&](StartRequest request) { received.push_back(std::move(request)); });

  // Texts need not be UTF-8; they arrive as they were sent.
  const StartRequest second{
      {"/opt/quarvel\xff", "quarvel://auth?code=1", "--minimized", "тест", "quarvel://\xc0\xaf", ""},
      "/home/pl\xe9yer"};
  // Three concurrent starts each count as handed over only when the claim succeeds with a null
  // pointer; an error string counts as failed.
  std::atomic<int> handed_over{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> starts;
  for (int i = 0; i < 3; ++i) {
    starts.emplace_back([&] {
      auto claim = SingleInstance::claim(identifier_, second);
      (claim && !*claim ? handed_over : failed)++;
    });
  }
  // The listener must see all three requests before the threads are joined, so a start blocked on
  // its answer cannot hang the join.
  ASSERT_TRUE(test::spin_until([&] { return received.size() == 3; }));
  for (auto& start : starts) start.join();
  EXPECT_EQ(handed_over.load(), 3);
  EXPECT_EQ(failed.load(), 0);
  // Each request must match byte for byte, including the invalid UTF-8, the Cyrillic text and the
  // empty last argument.
  for (const auto& request : received) {
    EXPECT_EQ(request.args, second.args);
    EXPECT_EQ(request.cwd, second.cwd);
  }

  struct stat folder {};
  ASSERT_EQ(::stat((*first)->folder().c_str(), &folder), 0);
  // The holder's folder is left at 0700 after the three hand-overs.
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  // The lock goes with the first instance; the next start is the running one.
  first->reset();
  auto next = SingleInstance::claim(identifier_, {{"/opt/quarvel"}, "/"});
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(*next);
}

TEST_F(SingleInstanceTest, OwnFolderOpenToOthersIsClosedAndUsed) {
  const auto folder = runtime_.path() / identifier_;
  // For each mode open to group or others, the claim tightens the existing folder to 0700 and
  // still holds the claim rather than refusing it.
  for (const mode_t mode : {0755, 0777, 0750}) {
    SCOPED_TRACE(mode);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    auto claim = SingleInstance::claim(identifier_, {{"/opt/quarvel"}, "/"});
    ASSERT_TRUE(claim) << claim.error();
    EXPECT_TRUE(*claim);
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
}

TEST_F(SingleInstanceTest, UnsafeRuntimeFolderIsRefused) {
  const auto folder = runtime_.path() / identifier_;
  struct Case {
    const char* name;
    std::function<void()> prepare;
    mode_t target_mode = 0;  // of the folder a link leads to
  };
  // Ownership is given away where this test may (as root).
  const bool can_chown = ::geteuid() == 0;
  // Each case must make the claim return an error: a plain file, a link even to a private folder,
  // a link to an open folder, and a folder owned by uid 65534.
  const Case cases[] = {
      {"a file", [&] { runtime_.write(identifier_, "x"); }},
      {"a link to a folder",
       [&] {
         std::filesystem::create_directory(runtime_.path() / "elsewhere");
         ::chmod((runtime_.path() / "elsewhere").c_str(), 0700);
         std::filesystem::create_directory_symlink(runtime_.path() / "elsewhere", folder);
       },
       0700},
      {"a link to an open folder",
       [&] {
         std::filesystem::create_directory(runtime_.path() / "elsewhere");
         ::chmod((runtime_.path() / "elsewhere").c_str(), 0755);
         std::filesystem::create_directory_symlink(runtime_.path() / "elsewhere", folder);
       },
       0755},
      {"another user's folder",
       [&] {
         std::filesystem::create_directory(folder);
         ::chmod(folder.c_str(), 0700);
         ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
       }},
  };
  for (const auto& c : cases) {
    // The foreign-owner case needs chown, so it runs only as root and is picked out by its name
    // prefix.
    if (!can_chown && std::string_view(c.name).starts_with("another")) continue;
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder);
    // Only the link cases create "elsewhere"; removing it first means the stat below sees only
    // this case's target.
    std::filesystem::remove_all(runtime_.path() / "elsewhere");
    c.prepare();
    EXPECT_FALSE(SingleInstance::claim(identifier_, {{"/opt/quarvel"}, "/"}));
    // A link's target keeps its mode.
    struct stat target {};
    // The target's mode staying at 0700 or 0755 shows that the refused claim did not chmod through
    // the link.
    if (::stat((runtime_.path() / "elsewhere").c_str(), &target) == 0) {
      EXPECT_EQ(target.st_mode & 0777, c.target_mode);
    }
  }
}

// What others left while the folder was open to them (a lock file, a folder
// where the socket goes, anything) is removed; this user's own entries stay.
TEST_F(SingleInstanceTest, OthersEntriesInAnOpenFolderAreRemoved) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to give files to another user";
  const auto folder = runtime_.path() / identifier_;
  std::filesystem::create_directory(folder);
  ::chmod(folder.c_str(), 0777);
  const auto own = runtime_.write(identifier_ + "/own-icon.png", "mine");
  // Writing "instance.sock/inside" makes instance.sock a folder, so the socket's place is occupied
  // by a foreign directory that has a file inside.
  for (const char* name : {"instance.lock", "instance.sock/inside", "junk"}) {
    const auto path = runtime_.write(identifier_ + "/" + name, "theirs");
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chown((folder / "instance.sock").c_str(), 65534, 65534), 0);
  // A link to "/" given to another user with lchown; it must be removed, and the removal must not
  // follow it.
  ASSERT_EQ(::symlink("/", (folder / "link").c_str()), 0);
  ASSERT_EQ(::lchown((folder / "link").c_str(), 65534, 65534), 0);

  auto claim = SingleInstance::claim(identifier_, {{"/opt/quarvel"}, "/"});
  ASSERT_TRUE(claim) << claim.error();
  ASSERT_TRUE(*claim);
  EXPECT_EQ((*claim)->folder(), folder);
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    struct stat info {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ::getuid()) << entry.path();
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"instance.lock", "instance.sock", "own-icon.png"}));
  EXPECT_EQ(test::read_file(own), "mine");
}

// Run as a user who cannot remove another's folder with a file in it: the
// start takes a fresh folder beside the blocked one, and a later start finds
// it there.
TEST(SingleInstanceFreshFolder, UnremovableEntryOfAnotherUserGivesAFreshFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to start as another user";
  constexpr uid_t kUser = 4242;
  constexpr uid_t kOther = 65534;
  test::TempDir root;
  ::chmod(root.path().c_str(), 0755);
  const auto runtime = root.path() / "run";
  const auto folder = runtime / "com.quarvel.test";
  std::filesystem::create_directories(folder / "instance.sock");
  const auto blocker = root.write("run/com.quarvel.test/instance.sock/theirs", "x");
  ASSERT_EQ(::chown(runtime.c_str(), kUser, kUser), 0);
  ::chmod(runtime.c_str(), 0700);
  ASSERT_EQ(::chown(folder.c_str(), kUser, kUser), 0);
  ::chmod(folder.c_str(), 0777);
  // kUser owns the open folder but not instance.sock or the file inside it, so it can neither
  // empty nor remove that subfolder.
  ASSERT_EQ(::chown((folder / "instance.sock").c_str(), kOther, kOther), 0);
  ASSERT_EQ(::chown(blocker.c_str(), kOther, kOther), 0);
  test::ScopedEnv env{"XDG_RUNTIME_DIR", runtime.string()};

  // The child reports one string through the pipe, because its gtest failures would not reach the
  // parent.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    std::string line;
    // setgroups and setgid must come before setuid; once the uid is no longer root the process can
    // no longer drop its groups or change its gid.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0) {
      line = "cannot become the user";
    } else {
      auto first = SingleInstance::claim("com.quarvel.test", {{"/opt/quarvel"}, "/"});
      if (!first || !*first) {
        line = "first: " + (first ? std::string("handed over") : first.error());
      } else {
        // Nobody listens yet, so a second start that finds the first one
        // fails to hand over; one that took a folder of its own would win.
        auto second = SingleInstance::claim("com.quarvel.test", {{"/opt/quarvel"}, "/"}, 200);
        // The first line is the folder the first claim took, and the second line tells whether the
        // later start found that folder.
        line = (*first)->folder().string() + "\n" + (second ? "second claimed" : "second found the first");
      }
    }
    (void)!::write(report[1], line.data(), line.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string answer;
  char buffer[512];
  // Reads until end of file, which comes when the child's _exit closes its write end, because the
  // parent has already closed its own copy.
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(n));
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The blocked folder is passed over for "com.quarvel.test-2", and the second start, with a
  // patience of 200, finds the first there but gets no answer.
  EXPECT_EQ(answer, (runtime / "com.quarvel.test-2").string() + "\nsecond found the first");
  EXPECT_TRUE(std::filesystem::exists(blocker));
}

TEST_F(SingleInstanceTest, WithoutARuntimeFolderTheClaimLivesInTheUsersCache) {
  test::TempDir cache;
  test::ScopedEnv env("XDG_RUNTIME_DIR", std::nullopt);
  env.set("XDG_CACHE_HOME", (cache.path() / "nested" / "cache").string());
  // Another user's folder where a shared temporary folder would be used.
  const auto shared = std::filesystem::temp_directory_path() / (identifier_ + "-" + std::to_string(::getuid()));
  std::filesystem::create_directory(shared);
  const bool foreign = ::chown(shared.c_str(), 65534, 65534) == 0;
  // Removes the shared folder on every exit, including when an ASSERT returns early.
  struct Cleanup {
    std::filesystem::path path;
    ~Cleanup() { std::filesystem::remove_all(path); }
  } cleanup{shared};

  auto first = SingleInstance::claim(identifier_, {{"/opt/quarvel"}, "/"});
  ASSERT_TRUE(first) << first.error() << (foreign ? " (with a foreign folder in the shared temporary folder)" : "");
  ASSERT_TRUE(*first);
  // The cache path is two levels deeper than the temporary folder, so its missing parents have to
  // be created.
  EXPECT_EQ((*first)->folder(), cache.path() / "nested" / "cache" / identifier_ / "instance");
  struct stat folder {};
  ASSERT_EQ(::stat((*first)->folder().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  std::vector<StartRequest> received;
  (*first)->listen([&](StartRequest request) { received.push_back(std::move(request)); });
  std::thread second([&] {
    // has_value means the second start handed over instead of returning an error.
    EXPECT_TRUE(SingleInstance::claim(identifier_, {{"/opt/quarvel", "x"}, "/"}).has_value());
  });
  ASSERT_TRUE(test::spin_until([&] { return received.size() == 1; }));
  second.join();
  EXPECT_EQ(received[0].args, (std::vector<std::string>{"/opt/quarvel", "x"}));
}

// Only an absolute runtime folder holds the claim: any other value falls
// back to the user's cache, as an unset one does.
TEST_F(SingleInstanceTest, ARuntimeFolderThatIsNotAbsoluteFallsBackToTheCache) {
  test::ScopedEnv env("XDG_CACHE_HOME", "/srv/cache");
  // With the fixture's absolute runtime folder, the claim folder sits directly in it, with no
  // "instance" subfolder.
  EXPECT_EQ(instance_folder(identifier_), runtime_.path() / identifier_);
  // Unset, empty and two relative values all take the cache path.
  const std::vector<std::optional<std::string>> runtimes = {std::nullopt, "", "run/user/1000", "./run"};
  for (const auto& runtime : runtimes) {
    SCOPED_TRACE(runtime.value_or("(unset)"));
    env.set("XDG_RUNTIME_DIR", runtime);
    EXPECT_EQ(instance_folder(identifier_), std::filesystem::path("/srv/cache") / identifier_ / "instance");
  }
}

// Sockets bound to `path`: the listener and each connection it has not
// accepted yet.
int sockets_at(const std::filesystem::path& path) {
  // Every row of /proc/net/unix for a socket bound to the path ends with a space and that path, so
  // counting those rows counts the listener and each pending connection.
  std::istringstream table(test::read_file("/proc/net/unix"));
  int count = 0;
  for (std::string line; std::getline(table, line);) {
    if (line.size() > path.native().size() && line.ends_with(" " + path.native())) ++count;
  }
  return count;
}

TEST_F(SingleInstanceTest, ClaimGivenUpDuringAHandOverGoesToTheWaitingStart) {
  auto first = SingleInstance::claim(identifier_, {{"/opt/quarvel"}, "/"});
  ASSERT_TRUE(first && *first);
  // Nobody accepts: the waiting start's request stays queued until the first
  // instance gives up its claim, as a restart does.
  std::optional<expected<std::unique_ptr<SingleInstance>, std::string>> second;
  std::thread waiting([&] {
    // The patience equals the hang guard, so the waiting start keeps waiting until the first
    // instance is released.
    second = SingleInstance::claim(identifier_, {{"/opt/quarvel"}, "/"}, static_cast<int>(test::kHangGuard.count()));
  });
  // Two sockets are the listener and the waiting start's unaccepted connection, so the request is
  // queued before the release.
  const bool queued = test::spin_until([&] { return sockets_at((*first)->folder() / "instance.sock") == 2; });
  first->reset();
  waiting.join();
  ASSERT_TRUE(queued);
  ASSERT_TRUE(second && *second) << (second ? second->error() : "");
  // After the release, the waiting start must end up holding the claim rather than report a
  // hand-over to the instance that is gone.
  EXPECT_TRUE(**second) << "handed over to an instance that was gone";
}

TEST(HandOverLine, OnlyAnObjectOfTextsReads) {
  const std::string line = start_request_line({{"/opt/quarvel", "quarvel://a"}, "/home/p"});
  // The line is compact JSON with args before cwd.
  EXPECT_EQ(line, R"({"args":["/opt/quarvel","quarvel://a"],"cwd":"/home/p"})");
  const auto read = read_start_request(line);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->args, (std::vector<std::string>{"/opt/quarvel", "quarvel://a"}));
  EXPECT_EQ(read->cwd, "/home/p");
  // Rejected: a non-text argument, a null cwd, args as a single text, an array at the top, a
  // cut-off object, and a valid line followed by a NUL, with or without more text.
  for (const std::string& bad : {std::string(R"({"args":["a",1],"cwd":"/"})"), std::string(R"({"args":[],"cwd":null})"),
                                 std::string(R"({"args":"a","cwd":"/"})"), std::string(R"(["a"])"), std::string("{"),
                                 line + std::string("\0x", 2), line + std::string(1, '\0')}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(read_start_request(bad));
  }
}

TEST_F(SingleInstanceTest, HolderThatNeverAnswersIsReportedNotJoined) {
  auto first = SingleInstance::claim(identifier_, {{"/opt/quarvel"}, "/"});
  ASSERT_TRUE(first && *first);
  // Without a listener nobody accepts: the socket's queue takes the request,
  // but no answer comes back within the patience.
  auto second = SingleInstance::claim(identifier_, {{"/opt/quarvel"}, "/"}, 300);
  // Within the patience of 300 no answer arrives from the instance that never listens, so the
  // claim returns an error and does not count as a hand-over.
  EXPECT_FALSE(second);
}

}  // namespace
}  // namespace quarvel::platform
