// The self-update against a loopback update server. Packages are signed with
// the minisign tool and the test keys of tests/fixtures.
#include "launcher/config/updater.h"
#include "launcher/config/minisign.h"
#include "launcher/config/plugin-settings.h"
#include "tests/support/http-server.h"
#include "tests/support/temp-dir.h"
#include "tests/support/update-signer.h"
#include "tests/support/wait-for.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <future>
#include <set>
#include <string>

namespace quarvel::launcher {
namespace {

class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = updater_settings(build_plugin_settings());
    settings_.endpoint = server_.base_url() + "/v1/launcher/update/{{target}}-{{arch}}/{{current_version}}";
    settings_.pubkey = test::base64(test::read_file(std::string(QUARVEL_TEST_FIXTURES) + "/updater-test-key.pub"));
    program_ = dir_.write("bin/quarvel", "old program");
    ::chmod(program_.c_str(), 0755);
  }

  std::string sign(const std::string& package, const std::string& version = "0.2.0",
                   const std::string& key = "updater-test-key") {
    return test::sign_package(dir_.write("signing/package", package), version, key);
  }

  std::string sign_with_comment(const std::string& package, const std::string& comment) {
    return test::minisign_file(dir_.write("signing/package", package), "updater-test-key", comment);
  }

  void offer(const std::string& version, const std::string& package, const std::string& signature_file) {
    server_.serve("/packages/quarvel", package);
    server_.serve("/v1/launcher/update/linux-x86_64/0.1.0",
                  nlohmann::json{{"version", version},
                                 {"url", server_.base_url() + "/packages/quarvel"},
                                 {"signature", test::base64(signature_file)},
                                 {"notes", "Исправления"},
                                 {"pub_date", "2026-12-01T00:00:00Z"}}
                      .dump());
  }

  expected<void, std::string> update(UpdateDownloads* downloads = nullptr) {
    const auto found = check_for_update(settings_, {"linux", "x86_64", "0.1.0"});
    if (!found) return unexpected(found.error());
    if (!*found) return unexpected(std::string("no update"));
    return download_and_install(settings_, **found, "0.1.0", program_, downloads);
  }

  [[nodiscard]] std::set<std::string> beside_program() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(program_.parent_path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // The program is as it was, with nothing beside it.
  void expect_untouched() {
    EXPECT_EQ(test::read_file(program_), "old program");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(program_.parent_path()), {}), 1);
  }

  test::HttpServer server_;
  test::TempDir dir_;
  UpdaterSettings settings_;
  std::filesystem::path program_;
};

TEST_F(Updater, NoUpdateFor204OrAnOlderVersion) {
  server_.add_fault("/v1/launcher/update/linux-x86_64/0.1.0", test::HttpFault{.status = 204});
  auto found = check_for_update(settings_, {"linux", "x86_64", "0.1.0"});
  ASSERT_TRUE(found) << found.error();
  EXPECT_FALSE(*found);
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].path, "/v1/launcher/update/linux-x86_64/0.1.0");

  offer("0.1.0", "new", sign("new"));
  found = check_for_update(settings_, {"linux", "x86_64", "0.1.0"});
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);
}

TEST_F(Updater, GoodPackageReplacesTheProgram) {
  offer("0.2.0", "new program", sign("new program"));
  const auto result = update();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(test::read_file(program_), "new program");
  struct stat st {};
  ASSERT_EQ(::stat(program_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // Nothing is left beside the program.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(program_.parent_path()), {}), 1);
}

TEST_F(Updater, BadPackagesChangeNothing) {
  struct Case {
    const char* name;
    std::string package;
    std::string signature;
  };
  auto tampered_comment = sign("new program");
  tampered_comment.replace(tampered_comment.find("timestamp:1700000000"), 20, "timestamp:1800000000");
  auto wrong_key_id = sign("new program");
  {
    // Re-encode the signature line with one key-id byte changed.
    const auto first = wrong_key_id.find('\n') + 1;
    const auto end = wrong_key_id.find('\n', first);
    auto raw = decode_base64(wrong_key_id.substr(first, end - first));
    ASSERT_TRUE(raw);
    (*raw)[2] ^= 1;
    wrong_key_id.replace(first, end - first, test::base64(*raw));
  }
  const Case cases[] = {
      {"flipped byte", "new prOgram", sign("new program")},
      {"another key", "new program", sign("new program", "0.2.0", "updater-other-key")},
      {"wrong key id", "new program", wrong_key_id},
      {"tampered trusted comment", "new program", tampered_comment},
      {"no signature", "new program", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offer("0.2.0", c.package, c.signature);
    EXPECT_FALSE(update());
    expect_untouched();
  }
}

TEST_F(Updater, PackageOverTheSizeLimitIsNotKept) {
  settings_.max_package_bytes = 1 << 20;
  offer("0.2.0", "new program", sign("new program"));

  // Refused from its announced length, before its body.
  server_.add_fault("/packages/quarvel", test::HttpFault{.content_length = 3ull << 30, .endless = true});
  auto result = update();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "update download failed: the announced length is over the limit of 1048576 bytes");
  expect_untouched();

  // Without a length, it streams without end: cut off at the limit.
  server_.add_fault("/packages/quarvel", test::HttpFault{.endless = true});
  result = update();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "update download failed: the package is larger than the limit of 1048576 bytes");
  expect_untouched();

  // A package of exactly the limit is taken; bytes beyond it are not.
  const std::string largest(1 << 20, 'p');
  offer("0.2.0", largest, sign(largest));
  server_.add_fault("/packages/quarvel", test::HttpFault{.endless = true});
  EXPECT_FALSE(update());
  expect_untouched();
  result = update();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(test::read_file(program_), largest);
}

TEST_F(Updater, OnlyANewerVersionAsSignedIsInstalled) {
  // A correctly signed older package, offered as a newer version.
  offer("9.9.9", "release 0.0.1", sign("release 0.0.1", "0.0.1"));
  auto result = update();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the package is signed as version 0.0.1, not the offered 9.9.9");
  expect_untouched();

  // An offer that is not newer than the running version, whatever the
  // description claims, is not even downloaded.
  const auto requests = server_.requests().size();
  const UpdateInfo same{"0.1.0", server_.base_url() + "/packages/quarvel", test::base64(sign("x")), "", ""};
  result = download_and_install(settings_, same, "0.1.0", program_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the offered version 0.1.0 is not newer than 0.1.0");
  EXPECT_EQ(server_.requests().size(), requests);
  expect_untouched();

  offer("0.2.0", "release 0.2.0", sign("release 0.2.0", "0.2.0"));
  result = update();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(test::read_file(program_), "release 0.2.0");
}

// The signed comment must name the offered version's package exactly, in
// minisign's own form; a comment that names some other file, or none, does
// not vouch for the version.
TEST_F(Updater, SignatureMustNameTheOfferedVersion) {
  const std::string unnamed =
      "the package's signature does not name the offered version 0.2.0 "
      "(its trusted comment needs file:quarvel-0.2.0)";
  const std::pair<std::string, std::string> cases[] = {
      {"timestamp:1700000000\tfile:Quarvel-0.2.0\tprehashed", unnamed},
      {"timestamp:1700000000\tfile:/home/builder/quarvel-0.2.0\tprehashed", unnamed},
      {"timestamp:1700000000\tfile:dist/quarvel-0.2.0\tprehashed", unnamed},
      {"timestamp:1700000000\tfile:quarvel\tprehashed", unnamed},
      {"timestamp:1700000000 file:quarvel", unnamed},
      {"timestamp:1700000000\tprehashed", unnamed},
      {"", unnamed},
      {"timestamp:1700000000\tfile:quarvel-0.2.0\tfile:quarvel-0.0.1", unnamed},
      {"timestamp:1700000000\tfile:quarvel-0.0.1\tfile:quarvel-0.2.0", unnamed},
      {"timestamp:1700000000\tfile:quarvel-0.2.0.1\tprehashed",
       "the package is signed as version 0.2.0.1, not the offered 0.2.0"},
      {"timestamp:1700000000\tfile:quarvel-0.0.1\tprehashed",
       "the package is signed as version 0.0.1, not the offered 0.2.0"},
  };
  for (const auto& [comment, error] : cases) {
    SCOPED_TRACE(comment);
    offer("0.2.0", "new program", sign_with_comment("new program", comment));
    const auto result = update();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), error);
    expect_untouched();
  }
  // The same package signed as its version goes in.
  offer("0.2.0", "new program", sign("new program", "0.2.0"));
  const auto result = update();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(test::read_file(program_), "new program");
}

TEST_F(Updater, TricklingPackageEndsUnderTheFloor) {
  const UpdaterSettings defaults;
  EXPECT_EQ(defaults.min_bytes_per_sec, 10u * 1024);
  EXPECT_EQ(defaults.slow_window, std::chrono::seconds(30));

  // The production floor over a shorter window; the package comes at about
  // 50 bytes a second, far below it however busy the machine is.
  settings_.slow_window = std::chrono::milliseconds(500);
  const std::string package(1000, 'p');
  offer("0.2.0", package, sign(package));
  server_.add_fault("/packages/quarvel", test::HttpFault{.trickle = std::chrono::milliseconds(20)});
  const auto result = update();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "update download failed: the server sent less than 10240 bytes/s over 500 ms");
  expect_untouched();

  // Without the trickle the same package goes in.
  const auto installed = update();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(test::read_file(program_), package);
}

// An ending program takes its download's file away at once; the download
// then fails, and no later one starts.
TEST_F(Updater, EndingTheProgramRemovesThePackageOnItsWay) {
  const std::string package(1000, 'p');
  offer("0.2.0", package, sign(package));
  server_.add_fault("/packages/quarvel", test::HttpFault{.trickle = std::chrono::milliseconds(20)});
  UpdateDownloads downloads;
  auto running = std::async(std::launch::async, [&] { return update(&downloads); });
  ASSERT_TRUE(test::wait_for([&] {
    const auto requests = server_.requests();
    return beside_program().size() == 2 && !requests.empty() && requests.back().path == "/packages/quarvel";
  }));

  downloads.discard_all();
  EXPECT_EQ(beside_program(), std::set<std::string>{"quarvel"});
  const auto result = running.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "update download failed: the program is ending");
  expect_untouched();

  const auto later = update(&downloads);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), "the program is ending");
  expect_untouched();
}

// What a killed program left: its own package files, and only those.
TEST_F(Updater, StaleUpdateFilesAreRemoved) {
  for (const char* name : {"quarvel.update-Ab12Z9", "quarvel.update-000000"})
    dir_.write(std::string("bin/") + name, "x");
  const std::set<std::string> kept = {"quarvel",
                                      "quarvel.update-notes",
                                      "quarvel.update-Ab12Z9x",
                                      "quarvel.update-Ab.2Z9",
                                      "other.update-Ab12Z9",
                                      "quarvel.update-folder",
                                      "quarvel.update-LinkAB"};
  for (const char* name :
       {"quarvel.update-notes", "quarvel.update-Ab12Z9x", "quarvel.update-Ab.2Z9", "other.update-Ab12Z9"}) {
    dir_.write(std::string("bin/") + name, "x");
  }
  std::filesystem::create_directory(program_.parent_path() / "quarvel.update-folder");
  std::filesystem::create_symlink(program_, program_.parent_path() / "quarvel.update-LinkAB");
  auto expected_left = kept;
  if (::geteuid() == 0) {
    // Another user's file of that name is not this program's to remove.
    const auto foreign = dir_.write("bin/quarvel.update-Other1", "theirs");
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    expected_left.insert("quarvel.update-Other1");
  }

  remove_stale_update_files(program_);
  EXPECT_EQ(beside_program(), expected_left);
  EXPECT_EQ(test::read_file(program_), "old program");
}

TEST_F(Updater, PlainHttpOnlyToThisMachine) {
  UpdaterSettings remote = settings_;
  remote.endpoint = "http://updates.example.test/{{target}}";
  const auto found = check_for_update(remote, {"linux", "x86_64", "0.1.0"});
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().find("insecure"), std::string::npos);
  EXPECT_TRUE(server_.requests().empty());

  // A loopback name in the user information of a remote address, through to
  // this test's own server: refused before anything is fetched.
  remote.endpoint = "http://localhost:1@127.0.0.1:" + std::to_string(server_.port()) + "/update";
  EXPECT_FALSE(check_for_update(remote, {"linux", "x86_64", "0.1.0"}));
  EXPECT_TRUE(server_.requests().empty());
}

TEST(UpdateAddress, HttpsAnywherePlainHttpOnlyToALoopbackHost) {
  const std::pair<const char*, bool> cases[] = {
      {"https://api.quarvel.com/v1/launcher/update/linux-x86_64/0.1.0", true},
      {"https://updates.example/x", true},
      {"http://127.0.0.1:8080/update", true},
      {"http://127.0.0.1/update", true},
      {"http://localhost:8080/update", true},
      {"http://LocalHost/update", true},
      {"http://[::1]:8080/update", true},
      {"http://localhost:1@evil.example/update", false},
      {"http://127.0.0.1@evil.example/update", false},
      {"http://127.0.0.1:80@evil.example:80/update", false},
      {"https://user:secret@updates.example/x", false},
      {"https://user@updates.example/x", false},
      {"http://127.0.0.1.evil.example/update", false},
      {"http://localhost.evil.example/update", false},
      {"http://evil.example/?http://127.0.0.1/", false},
      {"http://evil.example/update", false},
      {"ftp://127.0.0.1/update", false},
      {"file:///etc/passwd", false},
      {"127.0.0.1/update", false},
      {"", false},
  };
  for (const auto& [address, allowed] : cases) EXPECT_EQ(is_allowed_update_address(address), allowed) << address;
}

}  // namespace
}  // namespace quarvel::launcher
