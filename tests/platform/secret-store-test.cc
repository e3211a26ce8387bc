// Runs against the real Secret Service: the unlocked gnome-keyring of the
// test session, and private D-Bus sessions for the locked and missing cases.
#include "launcher/platform/secret-store.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-for.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

namespace quarvel::platform {
namespace {

using launcher::secret_delete;
using launcher::secret_get;
using launcher::secret_set;

// Every error from a store that cannot reach the keyring starts with this text; expect_no_access
// checks it only as a prefix, so whatever follows it is not pinned down.
constexpr std::string_view kNoAccess = "Couldn't access platform secure storage: ";

// A key no other test run uses, so parallel runs share the keyring safely.
std::string unique_key(std::string_view name) { return std::string(name) + "-" + std::to_string(::getpid()); }

std::string read_back(LibsecretStore& store, const std::string& key) {
  auto read = secret_get(store, key);
  EXPECT_TRUE(read) << (read ? "" : read.error());
  return read && read.value() ? *read.value() : std::string("<none>");
}

// run_in_private_session sets this variable for the child it starts. SecretStore tests skip inside
// the child and PrivateKeyring tests skip outside it, so each runs only in its own setting.
bool in_private_session() { return std::getenv("QUARVEL_PRIVATE_KEYRING") != nullptr; }

// Deletes first so that an entry left behind by an earlier run with the same process id does not
// count. Deleting an absent key must still succeed.
TEST(SecretStore, StoresReplacesAndDeletesOneEntryPerKey) {
  if (in_private_session()) GTEST_SKIP();
  LibsecretStore store;
  const std::string key = unique_key("refresh_token");
  ASSERT_TRUE(secret_delete(store, key));

  auto missing = secret_get(store, key);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_FALSE(missing.value());

  // Holds quotes, a backslash, Cyrillic, a character outside the BMP and an embedded NUL.
  // Subtracting 1 from sizeof drops only the terminating NUL, so "\0tail" stays in the stored
  // value.
  static constexpr char kFirst[] = "eyJ \"токен\" \\ 𝄞\0tail";
  const std::string first(kFirst, sizeof kFirst - 1);
  ASSERT_TRUE(secret_set(store, key, first));
  EXPECT_EQ(read_back(store, key), first);
  ASSERT_TRUE(secret_set(store, key, "second"));
  EXPECT_EQ(read_back(store, key), "second");
  ASSERT_TRUE(secret_set(store, key, ""));
  EXPECT_EQ(read_back(store, key), "");

  ASSERT_TRUE(secret_delete(store, key));
  // Deleting an entry that is already gone still succeeds.
  ASSERT_TRUE(secret_delete(store, key));
  EXPECT_FALSE(secret_get(store, key).value());
}

// The same key stored under another service name is invisible to ours, and deleting ours leaves
// theirs untouched.
TEST(SecretStore, EntriesOfOtherServicesAreSeparate) {
  if (in_private_session()) GTEST_SKIP();
  LibsecretStore ours;
  LibsecretStore theirs("org.example.other");
  const std::string key = unique_key("shared");
  ASSERT_TRUE(secret_set(theirs, key, "theirs"));
  EXPECT_FALSE(secret_get(ours, key).value());
  ASSERT_TRUE(secret_delete(ours, key));
  EXPECT_EQ(read_back(theirs, key), "theirs");
  ASSERT_TRUE(secret_delete(theirs, key));
}

TEST(SecretStore, KeyAndValueLimits) {
  if (in_private_session()) GTEST_SKIP();
  LibsecretStore store;
  // The unique prefix plus 600 'k's is long enough that substr(0, 513) is exactly at the key limit
  // and substr(0, 514) is one character over it.
  const std::string long_key = unique_key("k") + std::string(600, 'k');
  const std::string key = long_key.substr(0, 513);
  struct Case {
    std::string key;
    std::string value;
    std::string refusal;  // empty: stored
  };
  std::string astral_640;
  // These cases put the value boundary at 1280 UTF-16 units, whatever the UTF-8 length. 1280 ASCII
  // characters, 640 astral characters and 640 'a' plus 640 'Ж' are all accepted, while 1281 units
  // are refused.
  for (int i = 0; i < 640; ++i) astral_640 += "𝄞";  // two UTF-16 units each
  const Case cases[] = {
      {key, std::string(1280, 'v'), ""},
      {key, std::string(1281, 'v'),
       "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars"},
      {key, astral_640, ""},
      {key, astral_640 + "x", "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars"},
      {key,
       std::string(640, 'a') +
           [] {
             std::string s;
             for (int i = 0; i < 640; ++i) s += "Ж";
             return s;
           }(),
       ""},
      {long_key.substr(0, 514), "v", "Attribute 'user' is longer than platform limit of 513 chars"},
  };
  // Each case starts from an empty slot. A refused write must leave nothing stored under the
  // 513-character key.
  for (const auto& c : cases) {
    ASSERT_TRUE(secret_delete(store, key));
    const auto set = secret_set(store, c.key, c.value);
    if (c.refusal.empty()) {
      ASSERT_TRUE(set) << set.error();
      EXPECT_EQ(read_back(store, c.key), c.value);
    } else {
      ASSERT_FALSE(set);
      EXPECT_EQ(set.error(), c.refusal);
      EXPECT_FALSE(secret_get(store, key).value());
    }
  }
  // An over-long key is refused with the same message on read and delete too, not answered as
  // absent.
  const std::string too_long = long_key.substr(0, 514);
  EXPECT_EQ(secret_get(store, too_long).error(), "Attribute 'user' is longer than platform limit of 513 chars");
  EXPECT_EQ(secret_delete(store, too_long).error(), "Attribute 'user' is longer than platform limit of 513 chars");
  ASSERT_TRUE(secret_delete(store, key));
}

// Runs this test binary once more, filtered to PrivateKeyring.`child`, inside
// `script` (a shell text that ends by running "$@"), ended when it outlasts
// a hang guard. Succeeds when the child ran exactly that test and it passed: a filter
// that matches nothing, or a skipped test, ends with status 0 too.
// The hang guard as the `timeout` command takes it.
std::string guard_seconds() {
  // Rounds up so that a guard with a fractional second is not cut short; for example, 1500 ms
  // becomes 2 seconds.
  return std::to_string(std::chrono::ceil<std::chrono::seconds>(test::kHangGuard).count());
}

::testing::AssertionResult run_in_private_session(const std::string& script, const std::string& child,
                                                  const std::string& mode) {
  // readlink writes no terminator, so one byte is kept free for the NUL placed at self[n].
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ::testing::AssertionFailure() << "cannot name this program";
  self[n] = '\0';
  test::TempDir home;
  const auto report = home.path() / "report.json";
  // The child gets a fresh temporary home, so any keyring files land there. Inside sh -c, the
  // script sees this binary as $0 and the gtest arguments as "$@", and timeout ends a hung child.
  const std::string command = "cd '" + home.path().string() + "' && env HOME='" + home.path().string() +
                              "' XDG_DATA_HOME='" + home.path().string() + "' QUARVEL_PRIVATE_KEYRING=" + mode +
                              " timeout " + guard_seconds() + " sh -c '" + script + "' sh '" + std::string(self) +
                              "' --gtest_filter=PrivateKeyring." + child + " --gtest_output=json:" + report.string();
  const int status = std::system(command.c_str());
  if (status != 0) return ::testing::AssertionFailure() << "the child ended with status " << status;
  // Status 0 alone proves little, so the JSON report must show one PrivateKeyring suite with
  // exactly one test. That test must be `child`, COMPLETED and without failures; a skipped test
  // reports a different result.
  const auto json = nlohmann::json::parse(test::read_file(report), nullptr, false);
  const auto* suites = json.is_object() && json.contains("testsuites") ? &json["testsuites"] : nullptr;
  if (suites == nullptr || !suites->is_array() || suites->size() != 1 ||
      (*suites)[0].value("name", "") != "PrivateKeyring" || (*suites)[0]["testsuite"].size() != 1) {
    return ::testing::AssertionFailure() << "the child did not run one private-keyring test: " << json.dump();
  }
  const auto& ran = (*suites)[0]["testsuite"][0];
  if (ran.value("name", "") != child || ran.value("result", "") != "COMPLETED" || ran.contains("failures")) {
    return ::testing::AssertionFailure() << "PrivateKeyring." << child << " did not pass: " << ran.dump();
  }
  return ::testing::AssertionSuccess();
}

// All three operations must fail with the no-access prefix; an answer of "absent" or "stored" is
// itself a failure.
void expect_no_access(LibsecretStore& store, const std::string& key) {
  const auto read = secret_get(store, key);
  ASSERT_FALSE(read) << "answered as if " << (read.value() ? "stored" : "absent");
  EXPECT_TRUE(read.error().starts_with(kNoAccess)) << read.error();
  const auto set = secret_set(store, key, "v");
  ASSERT_FALSE(set);
  EXPECT_TRUE(set.error().starts_with(kNoAccess)) << set.error();
  const auto erased = secret_delete(store, key);
  ASSERT_FALSE(erased);
  EXPECT_TRUE(erased.error().starts_with(kNoAccess)) << erased.error();
}

TEST(SecretStore, LockedKeyringIsAnErrorNotAbsence) {
  if (in_private_session()) GTEST_SKIP();
  // Starts a private session bus and runs gnome-keyring there, unlocked with a password. It waits
  // for the secrets name to appear, then execs the test binary. '\\'' closes, escapes and reopens
  // the outer single quotes.
  const std::string script =
      "exec dbus-run-session -- sh -c '\\''"
      "eval \"$(printf quarvel | gnome-keyring-daemon --daemonize --unlock --components=secrets)\" >/dev/null && "
      "timeout " +
      guard_seconds() + " gdbus wait --session org.freedesktop.secrets && exec \"$0\" \"$@\"'\\'' \"$@\"";
  EXPECT_TRUE(run_in_private_session(script, "Locked", "locked"));
}

TEST(SecretStore, MissingServiceOrBusIsAnError) {
  if (in_private_session()) GTEST_SKIP();
  // A session bus that knows no services at all: nothing can start a keyring.
  test::TempDir dir;
  // This bus lets anything be sent or owned but names no service directories, so nothing can be
  // activated to answer for the Secret Service.
  const auto config = dir.write("session.conf",
                                "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
  EXPECT_TRUE(run_in_private_session("exec dbus-run-session --config-file=" + config.string() + " -- \"$@\"", "Absent",
                                     "absent"));
  // With no bus address in the environment, the store has no session bus to reach.
  EXPECT_TRUE(run_in_private_session("unset DBUS_SESSION_BUS_ADDRESS DISPLAY; exec \"$@\"", "Absent", "no-bus"));
}

// The store works while the collection is unlocked. Once the login collection is locked over
// D-Bus, every operation must be an error rather than a report that the entry is absent.
TEST(PrivateKeyring, Locked) {
  if (!in_private_session()) GTEST_SKIP();
  LibsecretStore store;
  ASSERT_TRUE(secret_set(store, "refresh_token", "kept"));
  EXPECT_EQ(read_back(store, "refresh_token"), "kept");
  ASSERT_EQ(
      std::system("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
                  "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\" "
                  ">/dev/null"),
      0);
  expect_no_access(store, "refresh_token");
}

// Run both with no Secret Service on the bus and with no bus at all.
TEST(PrivateKeyring, Absent) {
  if (!in_private_session()) GTEST_SKIP();
  LibsecretStore store;
  expect_no_access(store, "refresh_token");
}

}  // namespace
}  // namespace quarvel::platform
