/*
 * Tests install_run end to end against a local HTTP server that serves each content under /c/, the
 * first two hex digits of its SHA-256 and the full digest. Covered are fresh installs, rechecks
 * that trust the record when size and time match, verify runs that rehash, repairs, updates that
 * remove dropped files, refusals of bad paths, bad signatures and low disk space, cancellation,
 * and resuming a .part file kept in the state folder's tmp. Links and FIFOs planted inside the
 * game folder are also tested. The InstallTest fixture builds signed manifests with release(),
 * runs installs with run(), and records through the progress callback the order in which phases
 * begin; each test works in its own temporary folder.
 */
#include "core/install.h"

#include "core/free-space.h"
#include "core/scan.h"
#include "core/state.h"
#include "tests/support/content.h"
#include "tests/support/fifo-unblocker.h"
#include "tests/support/http-server.h"
#include "tests/support/manifest-signer.h"
#include "tests/support/small-disk.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-for.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace quarvel::core {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Only the first 43 characters of the fixture file go to parse_public_key; anything after them is
// dropped.
std::string public_key_text() {
  return test::read_file(fs::path(QUARVEL_TEST_FIXTURES) / "manifest-test-key.pub").substr(0, 43);
}

using Files = std::vector<std::pair<std::string, std::string>>;  // manifest path, content

// Every test gets a fresh temporary folder with games/demo made in SetUp, its own local server and
// one HTTP client. The progress callback locks mutex_ before it touches phases_, last_ or
// max_checked_.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::create_directories(game_));
    auto client = build_http_client("QuarvelLauncher/1.0.0");
    ASSERT_TRUE(client.has_value());
    http_ = *client;
  }

  // A signed manifest of `files` whose contents the server serves.
  Manifest release(const Files& files, std::string build = "1") {
    Manifest m;
    m.game = "demo";
    m.branch = "main";
    m.build_id = std::move(build);
    m.version = "1.0." + m.build_id;
    m.executable = "bin/demo";
    m.args = {"--windowed"};
    // Each content is served under the same path layout the install requests, and total_size adds
    // the size once per path, so a content listed under two paths counts twice.
    for (const auto& [path, content] : files) {
      const auto sha = test::sha256_hex(content);
      server_.serve("/c/" + sha.substr(0, 2) + "/" + sha, content);
      m.files.push_back(FileEntry{path, content.size(), sha});
      m.total_size += content.size();
    }
    m.cdn = Cdn{server_.base_url() + "/c", "token=secret", 0};
    // The signature covers the fields as they stand now; changing a signed field afterwards makes
    // verification fail with Mismatch unless set_manifest_signature is called again.
    EXPECT_TRUE(test::set_manifest_signature(m).has_value());
    return m;
  }

  // Three parallel downloads and no retries, so a single HTTP fault fails the run at once instead
  // of being retried.
  expected<InstallReport, InstallError> run(const Manifest& manifest, bool verify = false) {
    phases_.clear();
    InstallOptions options;
    options.public_key = *parse_public_key(public_key_text());
    options.concurrency = 3;
    options.retries = 0;
    options.verify = verify;
    const auto progress = [this](const InstallProgress& p) {
      const std::lock_guard lock(mutex_);
      // A phase is added only when it differs from the last one seen, so phases_ lists the phases
      // in the order they begin and on_phase_ fires once per phase, still under mutex_.
      if (phases_.empty() || phases_.back() != p.phase) {
        phases_.push_back(p.phase);
        if (on_phase_) on_phase_(p.phase);
      }
      last_ = p;
      // The highest checked-file count seen, which lets the cancel test show that no file was
      // checked.
      max_checked_ = std::max(max_checked_, p.checked_files);
    };
    return install_run(game_, progress, *http_, manifest, options, cancel_);
  }

  // Requests so far, for one path or for all.
  std::size_t requests(const std::string& path = {}) const {
    std::size_t n = 0;
    // The bool adds 0 or 1; with an empty path every logged request counts.
    for (const auto& r : server_.requests()) n += path.empty() || r.path == path;
    return n;
  }

  void expect_installed(const Files& files) {
    for (const auto& [path, content] : files) EXPECT_EQ(test::read_file(game_ / path), content) << path;
  }

  TempDir dir_;
  // Declared after dir_, so dir_ already exists when this initializer runs; members are
  // initialised in declaration order.
  fs::path game_ = dir_.path() / "games" / "demo";
  test::HttpServer server_;
  std::shared_ptr<HttpClient> http_;
  std::atomic<bool> cancel_{false};
  std::mutex mutex_;
  std::vector<InstallPhase> phases_;
  std::function<void(InstallPhase)> on_phase_;  // called once as each phase begins
  InstallProgress last_;
  std::uint64_t max_checked_ = 0;
};

using Phases = std::vector<InstallPhase>;
constexpr auto kChecking = InstallPhase::Checking;
constexpr auto kDownloading = InstallPhase::Downloading;
constexpr auto kFinalizing = InstallPhase::Finalizing;
constexpr auto kDone = InstallPhase::Done;

// Five paths but only three contents to fetch: ru.txt and copy-of-ru.txt share one digest, and
// data/empty needs no request.
const Files kRelease = {
    {"bin/demo", "#!/bin/sh\necho demo\n"},
    {"data/world.pak", test::sample_bytes(3 * 1024 * 1024 + 17, 1)},
    {"data/lang/ru.txt", "Привет"},
    {"data/lang/copy-of-ru.txt", "Привет"},  // same content as the line above
    {"data/empty", ""},
};

TEST_F(InstallTest, FreshInstallThenTrustedRecheckThenVerify) {
  const auto manifest = release(kRelease);
  auto report = run(manifest);
  ASSERT_TRUE(report.has_value()) << install_error_message(report.error());
  expect_installed(kRelease);
  EXPECT_EQ(report->downloaded_files, 5u);
  // bin/demo, world.pak and ru.txt once each; the copy shares ru.txt's bytes and the empty file
  // adds nothing.
  const std::uint64_t distinct = kRelease[0].second.size() + kRelease[1].second.size() + kRelease[2].second.size();
  EXPECT_EQ(report->downloaded_bytes, distinct);
  EXPECT_EQ(last_.download_total_bytes, distinct);
  EXPECT_EQ(report->removed_files, 0u);
  EXPECT_TRUE(report->repaired.empty());
  EXPECT_EQ(phases_, (Phases{kChecking, kDownloading, kFinalizing, kDone}));
  // The request path of the shared content, built the same way release() serves it.
  const auto ru = "/c/" + manifest.files[2].sha256.substr(0, 2) + "/" + manifest.files[2].sha256;
  EXPECT_EQ(requests(ru), 1u) << "a shared content is fetched once";
  EXPECT_EQ(requests(), 3u) << "the empty content needs no request";
  // The download staging folder is gone once the install completes.
  EXPECT_FALSE(fs::exists(state_dir(game_) / "tmp"));

  auto state = load_install_state(game_);
  ASSERT_TRUE(state.has_value());
  EXPECT_TRUE(state->complete);
  EXPECT_EQ(state->build_id, "1");
  EXPECT_EQ(state->args, manifest.args);
  ASSERT_EQ(state->files.size(), 5u);
  for (const auto& entry : manifest.files) {
    const auto& record = state->files.at(entry.path);
    EXPECT_EQ(record.sha256, entry.sha256);
    EXPECT_EQ(record.size, entry.size);
    // The record keeps each file's modification time as it is after placement; a later run
    // compares it to decide whether to trust the file without hashing it.
    EXPECT_EQ(record.mtime, file_size_and_mtime(game_ / entry.path)->second);
  }

  // Change a file's bytes behind the record's back, keeping its size and time.
  const auto pak = game_ / "data/world.pak";
  const auto time = fs::last_write_time(pak);
  auto tampered = kRelease[1].second;
  tampered[1000] = static_cast<char>(tampered[1000] ^ 1);
  dir_.write("games/demo/data/world.pak", tampered);
  // Restoring the old time is what keeps the record's size and time matching; without it the next
  // run would rehash the file and repair it.
  fs::last_write_time(pak, time);

  report = run(manifest);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->downloaded_files, 0u);
  EXPECT_EQ(report->downloaded_bytes, 0u);
  EXPECT_TRUE(report->repaired.empty());
  // No Downloading phase appears when nothing has to be fetched.
  EXPECT_EQ(phases_, (Phases{kChecking, kFinalizing, kDone}));
  EXPECT_EQ(requests(), 3u);
  EXPECT_EQ(test::read_file(pak), tampered) << "the record vouches for the file, so it is not read";
  EXPECT_TRUE(load_install_state(game_)->complete);

  // With verify every file is hashed whatever the record says, so the flipped byte is found,
  // world.pak is fetched again and it is listed as repaired.
  report = run(manifest, /*verify=*/true);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->downloaded_files, 1u);
  EXPECT_EQ(report->repaired, (std::vector<std::string>{"data/world.pak"}));
  expect_installed(kRelease);
}

TEST_F(InstallTest, RepairsMissingAndDamagedFilesInManifestOrder) {
  const auto manifest = release(kRelease);
  ASSERT_TRUE(run(manifest).has_value());
  fs::remove(game_ / "data/lang/copy-of-ru.txt");
  dir_.write("games/demo/bin/demo", "short");

  const auto report = run(manifest);
  ASSERT_TRUE(report.has_value());
  // repaired follows manifest order, not the order in which the damage was done.
  EXPECT_EQ(report->repaired, (std::vector<std::string>{"bin/demo", "data/lang/copy-of-ru.txt"}));
  // The copy counts as a downloaded file even though ru.txt, which shares its content, is intact
  // on disk.
  EXPECT_EQ(report->downloaded_files, 2u);
  expect_installed(kRelease);
}

TEST_F(InstallTest, UpdateRemovesDroppedFilesPrunesFoldersAndKeepsForeignFiles) {
  ASSERT_TRUE(run(release(kRelease)).has_value());
  // The manifest never names this file, so the update has to leave it alone.
  dir_.write("games/demo/data/saves/slot1", "the player's");

  // bin/demo changes and data/new.txt is added, so two files are downloaded, while ru.txt,
  // copy-of-ru.txt and data/empty are dropped.
  Files v2 = {
      {"bin/demo", "#!/bin/sh\necho demo v2\n"},  // new content: an update, not a repair
      {"data/world.pak", kRelease[1].second},
      {"data/new.txt", "fresh"},
  };
  const auto report = run(release(v2, "2"));
  ASSERT_TRUE(report.has_value()) << install_error_message(report.error());
  EXPECT_EQ(report->downloaded_files, 2u);
  EXPECT_TRUE(report->repaired.empty());
  EXPECT_EQ(report->removed_files, 3u);
  expect_installed(v2);
  // data itself stays because world.pak and the saves folder remain in it.
  EXPECT_FALSE(fs::exists(game_ / "data/lang")) << "emptied folders are pruned";
  EXPECT_FALSE(fs::exists(game_ / "data/empty"));
  EXPECT_EQ(test::read_file(game_ / "data/saves/slot1"), "the player's");
  const auto state = load_install_state(game_);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->build_id, "2");
  EXPECT_EQ(state->files.size(), 3u);

  // An empty release removes every recorded file.
  const auto emptied = run(release({}, "3"));
  ASSERT_TRUE(emptied.has_value());
  // The three files recorded for build 2 go; the foreign save is not in the record and is neither
  // removed nor counted.
  EXPECT_EQ(emptied->removed_files, 3u);
  EXPECT_FALSE(fs::exists(game_ / "bin"));
  EXPECT_TRUE(load_install_state(game_)->files.empty());
}

TEST_F(InstallTest, RefusesBadPathsAndSignaturesBeforeWritingAnything) {
  // Parent steps, empty segments, an absolute path, a backslash, a drive-like prefix, a dot
  // segment, a trailing slash and a path inside the state folder are each refused.
  for (const auto* bad : {"../escape", "a//b", "/etc/passwd", "a\\b", "c:x", "./a", "dir/", ".quarvel/state.json"}) {
    // The bad path follows a good one, so the refusal has to come before anything is written; the
    // is_empty check below confirms that.
    auto manifest = release({{"ok.txt", "ok"}, {bad, "x"}});
    const auto result = run(manifest);
    ASSERT_FALSE(result.has_value()) << bad;
    const auto* refused = std::get_if<InstallError::BadPath>(&result.error().value);
    ASSERT_NE(refused, nullptr) << bad;
    EXPECT_EQ(refused->path, bad);
  }
  // One path with two contents could never be satisfied.
  const auto twice = run(release({{"data/a.txt", "one"}, {"ok.txt", "ok"}, {"data/a.txt", "two"}}));
  ASSERT_FALSE(twice.has_value());
  const auto* refused = std::get_if<InstallError::BadPath>(&twice.error().value);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->path, "data/a.txt");

  auto tampered = release({{"ok.txt", "ok"}});
  tampered.files[0].size = 3;
  auto unsigned_release = release({{"ok.txt", "ok"}});
  unsigned_release.signature.reset();
  for (const auto& [manifest, expected_error] :
       {std::pair{tampered, SignatureError::Mismatch}, std::pair{unsigned_release, SignatureError::NotSigned}}) {
    const auto result = run(manifest);
    ASSERT_FALSE(result.has_value());
    const auto* signature = std::get_if<InstallError::Signature>(&result.error().value);
    ASSERT_NE(signature, nullptr);
    EXPECT_EQ(signature->error, expected_error);
  }
  // Neither a bad path nor a bad signature created any file or reached the server.
  EXPECT_TRUE(fs::is_empty(game_));
  EXPECT_EQ(requests(), 0u);

  // Without a key nothing is checked.
  const std::atomic<bool> no_cancel{false};
  const auto report = install_run(
      game_, [](const InstallProgress&) {}, *http_, unsigned_release, InstallOptions{}, no_cancel);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(test::read_file(game_ / "ok.txt"), "ok");

  // The same path twice with the same content is one file.
  const auto same = release({{"ok.txt", "ok"}, {"ok.txt", "ok"}});
  ASSERT_TRUE(run(same).has_value());
  const auto again = run(same);
  ASSERT_TRUE(again.has_value());
  // The second run finds the single recorded file intact, so nothing is fetched.
  EXPECT_EQ(again->downloaded_files, 0u);
}

TEST_F(InstallTest, RefusesWhenTheDiskIsTooSmallAndMarksTheRecordIncomplete) {
  // A first small install leaves a complete record, which the refused run below must mark
  // incomplete.
  ASSERT_TRUE(run(release({{"a", "a"}})).has_value());
  auto huge = release({{"a", "a"}});
  // One download, but every path gets its own copy on disk.
  const std::uint64_t size = std::uint64_t{1} << 61;
  // Three paths of 2^61 bytes each make 3 * 2^61, about 6.9e18, which still fits in 64 bits but
  // far exceeds any real disk.
  const std::uint64_t needed = 3 * size;
  for (const auto* path : {"huge.bin", "copy/one.bin", "copy/two.bin"}) {
    huge.files.push_back(FileEntry{path, size, std::string(64, 'f')});
  }
  // Signed again after the entries were added, so the refusal comes from the space check and not
  // from the signature.
  ASSERT_TRUE(test::set_manifest_signature(huge).has_value());
  const auto before = requests();

  const auto result = run(huge);
  ASSERT_FALSE(result.has_value());
  const auto* no_space = std::get_if<InstallError::NoSpace>(&result.error().value);
  ASSERT_NE(no_space, nullptr);
  EXPECT_EQ(no_space->needed, needed);
  const auto available = available_space(game_);
  ASSERT_TRUE(available.has_value());
  // Free space is measured again here and may drift with other activity on the disk, hence a
  // tolerance of a gigabyte.
  EXPECT_NEAR(static_cast<double>(no_space->available), static_cast<double>(*available), 1e9);
  // The space check runs before any request is made.
  EXPECT_EQ(requests(), before);
  // Even a refused install marks the previous record incomplete.
  EXPECT_FALSE(load_install_state(game_)->complete);
  EXPECT_FALSE(fs::exists(state_dir(game_) / "tmp"));
}

// Every disk failure of the install is its answer, never a success, and
// leaves the record as it was or marked incomplete: never a complete record
// over files it does not describe, and never a success without a record. As
// root no mode bit stops a write, so something of the wrong kind stands
// where a folder or a file must go.
TEST_F(InstallTest, DiskFailuresAreReturnedAndLeaveTheRecordIncomplete) {
  const Files v2 = {{"bin/demo", "#!/bin/sh\necho demo v2\n"}, {"data/world.pak", kRelease[1].second}};
  // None means no record exists, Unchanged means identical to the record before the run, and
  // Incomplete means that earlier record with only complete cleared.
  enum class Record { None, Unchanged, Incomplete };
  struct Case {
    std::string step;
    bool installed_before;                 // v1 installed and recorded complete first
    std::optional<InstallPhase> plant_at;  // when the obstacle appears; none: before the run
    std::string obstacle;                  // in the game folder: a folder when it ends in '/', else a file
    std::string error;
    Phases phases;
    Record record;
    bool placed;  // v2's files are in place afterwards
  };
  const std::string exists = "Ошибка диска: File exists (os error 17)";
  const std::string is_folder = "Ошибка диска: Is a directory (os error 21)";
  // A file named .quarvel blocks the state folder before any phase. A folder at state.json.tmp
  // blocks writing the record: before the run it stops the early incomplete mark, and planted at
  // Finalizing it stops the final record. A file at .quarvel/tmp blocks the download folder once
  // downloading begins.
  const Case cases[] = {
      {"state folder", false, std::nullopt, ".quarvel", exists, {}, Record::None, false},
      {"incomplete copy", true, std::nullopt, ".quarvel/state.json.tmp/", is_folder, {}, Record::Unchanged, false},
      {"download folder",
       true,
       std::nullopt,
       ".quarvel/tmp",
       exists,
       {kChecking, kDownloading},
       Record::Incomplete,
       false},
      {"final record",
       true,
       kFinalizing,
       ".quarvel/state.json.tmp/",
       is_folder,
       {kChecking, kDownloading, kFinalizing},
       Record::Incomplete,
       true},
      {"final record of a first install",
       false,
       std::nullopt,
       ".quarvel/state.json.tmp/",
       is_folder,
       {kChecking, kDownloading, kFinalizing},
       Record::None,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    // Each case starts from an empty game folder, so obstacles and records from the case before do
    // not carry over.
    fs::remove_all(game_);
    fs::create_directories(game_);
    std::optional<InstallState> before;
    if (c.installed_before) {
      ASSERT_TRUE(run(release(kRelease)).has_value());
      before = load_install_state(game_);
      ASSERT_TRUE(before.has_value());
    }
    // A trailing slash means a folder, anything else a file with content, so the right kind of
    // thing stands where the install has to write.
    const auto plant = [&] {
      const auto path = game_ / c.obstacle;
      if (c.obstacle.ends_with('/')) {
        fs::create_directories(path);
      } else {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "in the way";
      }
    };
    if (c.plant_at) {
      // The obstacle appears as soon as that phase is reported through progress.
      on_phase_ = [&](InstallPhase phase) {
        if (phase == *c.plant_at) plant();
      };
    } else {
      plant();
    }
    const auto requests_before = requests();

    const auto result = run(release(v2, "2"));
    // Cleared before any assertion can return, because the hook refers to this case's data and
    // must not fire in a later run.
    on_phase_ = nullptr;
    ASSERT_FALSE(result.has_value()) << "reported as a success";
    EXPECT_EQ(install_error_message(result.error()), c.error);
    EXPECT_EQ(phases_, c.phases);
    const auto record = load_install_state(game_);
    switch (c.record) {
      case Record::None: EXPECT_FALSE(record.has_value()); break;
      case Record::Unchanged: EXPECT_EQ(record, before); break;
      case Record::Incomplete:
        ASSERT_TRUE(record.has_value());
        EXPECT_FALSE(record->complete);
        // Reached only in cases that installed v1 first, so before holds a value.
        before->complete = false;
        EXPECT_EQ(record, before) << "the previous record, only marked incomplete";
        break;
    }
    if (c.placed) {
      expect_installed(v2);
      EXPECT_FALSE(fs::exists(state_dir(game_) / "tmp"));
    } else {
      EXPECT_EQ(requests(), requests_before) << "nothing is downloaded";
      EXPECT_NE(test::read_file(game_ / "bin/demo"), v2[0].second);
    }
  }
}

TEST(FreeSpaceCheck, KeepsA64MiBReserve) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t needed;
    std::optional<std::uint64_t> available;
    bool refused;
  };
  // The refusal comes when needed plus kSpaceReserve is more than available: exactly 100 + reserve
  // passes and one byte less fails; max - 1 against max is refused even though adding the reserve
  // would pass 64 bits; an unknown amount free never refuses.
  for (const auto& c : {Case{100, 100 + kSpaceReserve, false}, Case{100, 100 + kSpaceReserve - 1, true},
                        Case{kMax - 1, kMax, true}, Case{kMax, std::nullopt, false}}) {
    const auto refusal = check_free_space(c.needed, c.available);
    EXPECT_EQ(refusal.has_value(), c.refused) << c.needed;
    if (refusal) {
      const auto& no_space = std::get<InstallError::NoSpace>(refusal->value);
      EXPECT_EQ(no_space.needed, c.needed);
      // needed and available are reported as given, without the reserve.
      EXPECT_EQ(no_space.available, *c.available);
    }
  }
}

TEST_F(InstallTest, CancelBeforeDownloadsChecksNothingAndKeepsFilesUnchanged) {
  ASSERT_TRUE(run(release(kRelease)).has_value());
  // A missing file that the run would otherwise download.
  fs::remove(game_ / "bin/demo");
  const auto before = requests();
  max_checked_ = 0;
  // Set before the run starts, so the cancel is seen while checking begins.
  cancel_ = true;

  const auto result = run(release(kRelease));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(std::holds_alternative<InstallError::Cancelled>(result.error().value));
  EXPECT_EQ(max_checked_, 0u);
  // Only Checking is reported before the cancel is honoured.
  EXPECT_EQ(phases_, (Phases{kChecking}));
  EXPECT_EQ(requests(), before);
  EXPECT_FALSE(fs::exists(game_ / "bin/demo"));
  const auto state = load_install_state(game_);
  ASSERT_TRUE(state.has_value());
  // The record is marked incomplete yet still lists every file of the release.
  EXPECT_FALSE(state->complete);
  EXPECT_EQ(state->files.size(), kRelease.size());
}

TEST_F(InstallTest, ALinkIsRequiredOnlyWhenSomethingMustBeDownloaded) {
  ASSERT_TRUE(run(release(kRelease)).has_value());
  auto no_link = release(kRelease);
  no_link.cdn.reset();  // not covered by the signature
  // Every file is intact and nothing has to be downloaded, so the missing link is never needed.
  ASSERT_TRUE(run(no_link).has_value());

  fs::remove(game_ / "data/empty");  // even a content of 0 bytes needs the link
  const auto result = run(no_link);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(install_error_message(result.error()), "Ошибка сети: manifest has no CDN link");
}

TEST_F(InstallTest, AFailingContentLeavesTheOthersPlacedAndTheRecordIncomplete) {
  const auto manifest = release(kRelease);
  const auto& pak = manifest.files[1].sha256;
  test::HttpFault not_found;
  not_found.status = 404;
  // Only world.pak's content answers 404; with no retries that ends the run, while the other
  // contents are still placed.
  server_.add_fault("/c/" + pak.substr(0, 2) + "/" + pak, not_found);

  const auto result = run(manifest);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(install_error_message(result.error()), "Ошибка сети: HTTP 404 Not Found");
  EXPECT_EQ(test::read_file(game_ / "bin/demo"), kRelease[0].second);
  EXPECT_EQ(test::read_file(game_ / "data/lang/copy-of-ru.txt"), kRelease[3].second);
  EXPECT_FALSE(fs::exists(game_ / "data/world.pak"));
  EXPECT_FALSE(load_install_state(game_).has_value()) << "a first install that fails leaves no record";
}

// Links planted inside the game folder lead outside it. Nothing outside is
// ever written or removed through one: a link where a file or folder belongs
// counts as changed and is replaced by the real thing, never followed.
TEST_F(InstallTest, LinksInsideTheGameFolderNeverReachOutsideIt) {
  const Files v1 = {
      {"data/world.pak", test::sample_bytes(300 * 1024, 3)},
      {"copy1.txt", "shared content"},
      {"copy2.txt", "shared content"},
      {"old/gone.txt", "dropped by the next release"},
  };
  // v2 is v1 without old/gone.txt, so that file turns stale.
  const Files v2(v1.begin(), v1.end() - 1);
  ASSERT_TRUE(run(release(v1)).has_value());

  TempDir outside;
  const std::vector<std::pair<std::string, std::string>> outside_files = {
      {"folder/world.pak", "outside world.pak"},
      {"victim-copy", "outside file behind the second path"},
      {"victim-part", "outside file behind the partial download"},
      {"victim-tmp", "outside file behind state.json.tmp"},
      {"stale/gone.txt", "outside file behind a folder of stale files"},
  };
  for (const auto& [name, content] : outside_files) outside.write(name, content);
  const auto plant = [&](const std::string& inside, const std::string& target) {
    fs::remove_all(game_ / inside);
    fs::create_directories((game_ / inside).parent_path());
    fs::create_symlink(outside.path() / target, game_ / inside);
  };
  // Each link leads outside: data to a folder where world.pak would land, copy2.txt to a victim
  // file, the partial download and the record's temporary file to victims, and old to a folder
  // holding a stale file.
  plant("data", "folder");            // a folder link on the way to a game file
  fs::remove(game_ / "copy1.txt");    // so that the shared content is fetched again...
  plant("copy2.txt", "victim-copy");  // ...and copied to its second path
  // This digest names the partial file the install uses for world.pak.
  const std::string pak_sha = release(v2).files[0].sha256;
  plant(".quarvel/tmp/" + pak_sha + ".part", "victim-part");
  plant(".quarvel/state.json.tmp", "victim-tmp");
  plant("old", "stale");  // stale-file removal through a folder link

  const auto report = run(release(v2, "2"));
  ASSERT_TRUE(report.has_value()) << install_error_message(report.error());
  EXPECT_EQ(report->removed_files, 0u) << "the stale file lies behind a link";

  for (const auto& [name, content] : outside_files) EXPECT_EQ(test::read_file(outside.path() / name), content) << name;
  // The outside folder still holds only its own file, so nothing was written through the data
  // link.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.path() / "folder"), fs::directory_iterator()), 1);
  expect_installed(v2);
  for (const auto* path : {"data", "data/world.pak", "copy1.txt", "copy2.txt"}) {
    EXPECT_FALSE(fs::is_symlink(game_ / path)) << path;
  }
  EXPECT_TRUE(load_install_state(game_)->complete);

  // The state folder itself as a link: the record goes into a real one.
  plant(".quarvel", "folder");
  ASSERT_TRUE(run(release(v2, "2")).has_value());
  EXPECT_FALSE(fs::is_symlink(state_dir(game_)));
  EXPECT_TRUE(load_install_state(game_)->complete);
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.path() / "folder"), fs::directory_iterator()), 1);
}

// A FIFO where the record or a game file belongs neither blocks the install
// nor counts: the record is absent, the game file changed.
TEST_F(InstallTest, SpecialFilesNeitherBlockNorCount) {
  ASSERT_TRUE(run(release(kRelease)).has_value());
  const auto state_file = state_dir(game_) / "state.json";
  const auto game_file = game_ / "data/lang/ru.txt";
  for (const auto& path : {state_file, game_file}) {
    fs::remove(path);
    ASSERT_TRUE(test::make_fifo(path));
  }
  // released() must stay zero; a count above zero means some open of a FIFO waited and had to be
  // let go.
  test::FifoUnblocker unblocker({state_file, game_file});
  // A FIFO at the record path reads as no record at all.
  EXPECT_FALSE(load_install_state(game_).has_value());

  const auto report = run(release(kRelease));
  ASSERT_TRUE(report.has_value()) << install_error_message(report.error());
  EXPECT_EQ(report->downloaded_files, 1u) << "the FIFO is replaced; the other files hash as they should";
  expect_installed(kRelease);
  EXPECT_TRUE(load_install_state(game_)->complete);
  EXPECT_EQ(unblocker.released(), 0) << "something waited on a FIFO";
}

// A failed update leaves the previous record exactly as it was, marked
// incomplete: kept, changed and dropped paths alike.
TEST_F(InstallTest, AFailedUpdateKeepsThePreviousRecordMarkedIncomplete) {
  ASSERT_TRUE(run(release(kRelease)).has_value());
  auto before = load_install_state(game_);
  ASSERT_TRUE(before.has_value());

  const Files v2 = {
      {"bin/demo", "#!/bin/sh\necho demo v2\n"},  // another digest, not served
      {"data/world.pak", kRelease[1].second},
      {"data/lang/ru.txt", "Привет"},
  };
  auto update = release(v2, "2");
  // The new content of bin/demo answers 404, so the update fails after it has begun.
  const auto& sha = update.files[0].sha256;
  test::HttpFault not_found;
  not_found.status = 404;
  server_.add_fault("/c/" + sha.substr(0, 2) + "/" + sha, not_found);

  ASSERT_FALSE(run(update).has_value());
  // The expected record is build 1's, with only complete cleared; paths v2 keeps, changes or drops
  // all stay as they were.
  before->complete = false;
  EXPECT_EQ(load_install_state(game_), before);
}

// The release that the killed install below runs, built alike in both processes.
Manifest one_file_release(const std::string& base_url, const std::string& content) {
  // Left unsigned and with only game, executable, one file and the link set; it installs because
  // default options carry no key to check.
  Manifest m;
  m.game = "demo";
  m.executable = "big.bin";
  m.files.push_back(FileEntry{"big.bin", content.size(), test::sha256_hex(content)});
  m.cdn = Cdn{base_url + "/c", "token=secret", 0};
  return m;
}

// Made once per process from the same arguments, so parent and child get the same bytes and
// digest.
const std::string& big_content() {
  static const std::string content = test::sample_bytes(4 * 1024 * 1024, 7);
  return content;
}

// Only runs as the child process of the test below, which kills it.
TEST(InstallChild, RunsAnInstallUntilKilled) {
  const char* game = std::getenv("QUARVEL_TEST_CHILD_GAME");
  const char* url = std::getenv("QUARVEL_TEST_CHILD_URL");
  // Skipped in an ordinary run; only the kill test sets these variables.
  if (game == nullptr || url == nullptr) GTEST_SKIP() << "runs only as the child of the kill test";
  auto http = build_http_client("QuarvelLauncher/1.0.0");
  ASSERT_TRUE(http.has_value());
  const std::atomic<bool> cancel{false};
  (void)install_run(
      game, [](const InstallProgress&) {}, **http, one_file_release(url, big_content()), InstallOptions{}, cancel);
}

TEST_F(InstallTest, AnInstallKilledMidDownloadIsResumedByTheNextRun) {
  const auto manifest = one_file_release(server_.base_url(), big_content());
  const auto& sha = manifest.files[0].sha256;
  const auto path = "/c/" + sha.substr(0, 2) + "/" + sha;
  server_.serve(path, big_content());
  test::HttpFault stall;
  // The server sends the first MiB and then stalls for 60 s, leaving the child mid-download with
  // exactly that much in its .part file.
  stall.pause_after = 1024 * 1024;
  stall.pause = std::chrono::seconds(60);
  server_.add_fault(path, stall);

  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  // The child runs this test binary again, filtered to the child test, with the game folder and
  // server URL passed in its environment.
  if (child == 0) {
    ::setenv("QUARVEL_TEST_CHILD_GAME", game_.c_str(), 1);
    ::setenv("QUARVEL_TEST_CHILD_URL", server_.base_url().c_str(), 1);
    ::execl("/proc/self/exe", "install-child", "--gtest_filter=InstallChild.RunsAnInstallUntilKilled", nullptr);
    ::_exit(127);
  }
  const auto part = state_dir(game_) / "tmp" / (sha + ".part");
  const auto part_size = [&] {
    std::error_code ec;
    const auto size = fs::file_size(part, ec);
    return ec ? 0 : size;
  };
  // Polls up to 300 times at 50 ms, about 15 s, until the first MiB is on disk.
  for (int i = 0; i < 300 && part_size() < 1024 * 1024; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // SIGKILL gives the install no chance to tidy up, so the .part file stays as it was at the kill.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended before it was killed";
  ASSERT_EQ(part_size(), 1024u * 1024) << "the first megabyte was not written";

  const std::atomic<bool> no_cancel{false};
  const auto report = install_run(
      game_, [](const InstallProgress&) {}, *http_, manifest, InstallOptions{}, no_cancel);
  ASSERT_TRUE(report.has_value()) << install_error_message(report.error());
  // Only the bytes this run received count, not the MiB already on disk.
  EXPECT_EQ(report->downloaded_bytes, big_content().size() - 1024 * 1024);
  // The resume asks for everything from byte 1048576 on, the size of the partial file.
  EXPECT_EQ(server_.requests().back().header("range"), "bytes=1048576-");
  EXPECT_EQ(test::read_file(game_ / "big.bin"), big_content());
}

// An install of a one-content release into `game`, cancelled once its
// partial file holds the first `kept` bytes: the server stops sending there
// until the cancel has come.
void cancel_with_partial_file(test::HttpServer& server, HttpClient& http, const fs::path& game,
                              const Manifest& manifest, std::uint64_t kept) {
  const auto& sha = manifest.files[0].sha256;
  test::HttpFault stop;
  // The server pauses after kept bytes, so the partial file grows to exactly kept and stays there.
  stop.pause_after = kept;
  stop.pause = std::chrono::minutes(10);  // cut short when the server goes
  server.add_fault("/c/" + sha.substr(0, 2) + "/" + sha, stop);
  std::atomic<bool> cancel{false};
  // The install runs on another thread while this one watches the size of the partial file.
  auto running = std::async(std::launch::async, [&] {
    return install_run(game, ProgressCallback{}, http, manifest, InstallOptions{}, cancel);
  });
  const auto part = state_dir(game) / "tmp" / (sha + ".part");
  const auto part_size = [&] {
    std::error_code ec;
    const auto size = fs::file_size(part, ec);
    return ec ? 0 : size;
  };
  EXPECT_TRUE(test::wait_for([&] { return part_size() == kept; }));
  // Cancel only once kept bytes are on disk; the partial file has to survive the cancel for a
  // later resume.
  cancel = true;
  const auto result = running.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(std::holds_alternative<InstallError::Cancelled>(result.error().value));
  EXPECT_EQ(part_size(), kept);
}

// Sized against the 64 MiB reserve: a fresh install of 30 MiB fits on a
// 100 MiB volume, and once half of it is on disk the whole would no longer
// fit beside that half, while the half still to come does.
TEST_F(InstallTest, AResumeNeedsSpaceOnlyForWhatIsStillToCome) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  test::SmallDisk disk(100 * kMiB);
  if (!disk.mounted()) GTEST_SKIP() << disk.failure();
  const auto content = test::sample_bytes(30 * kMiB, 11);
  const auto manifest = one_file_release(server_.base_url(), content);
  const auto& sha = manifest.files[0].sha256;
  server_.serve("/c/" + sha.substr(0, 2) + "/" + sha, content);
  const auto game = disk.path() / "demo";
  // Leaves 15 MiB of the 30 MiB content in the partial file.
  cancel_with_partial_file(server_, *http_, game, manifest, 15 * kMiB);

  // With the volume filled up to 70 MiB free, the 15 MiB still to come and
  // the reserve do not fit, and only those 15 MiB are named.
  const auto ballast = disk.path() / "ballast";
  {
    const auto available = available_space(game);
    ASSERT_TRUE(available.has_value());
    ASSERT_GT(*available, 70 * kMiB);
    // Ballast brings free space down to 70 MiB; 15 MiB plus the 64 MiB reserve is 79 MiB, which
    // does not fit.
    std::ofstream(ballast, std::ios::binary) << std::string(*available - 70 * kMiB, 'b');
  }
  const std::atomic<bool> no_cancel{false};
  const auto refused = install_run(game, ProgressCallback{}, *http_, manifest, InstallOptions{}, no_cancel);
  ASSERT_FALSE(refused.has_value());
  const auto* no_space = std::get_if<InstallError::NoSpace>(&refused.error().value);
  ASSERT_NE(no_space, nullptr) << install_error_message(refused.error());
  EXPECT_EQ(no_space->needed, 15 * kMiB);
  EXPECT_NEAR(static_cast<double>(no_space->available), static_cast<double>(70 * kMiB), 1.0 * kMiB);

  // Without the ballast the remaining 15 MiB and the reserve fit again.
  fs::remove(ballast);
  const auto report = install_run(game, ProgressCallback{}, *http_, manifest, InstallOptions{}, no_cancel);
  ASSERT_TRUE(report.has_value()) << install_error_message(report.error());
  EXPECT_EQ(report->downloaded_bytes, 15 * kMiB);
  // 15 MiB is 15728640 bytes, the resume offset.
  EXPECT_EQ(server_.requests().back().header("range"), "bytes=15728640-");
  EXPECT_TRUE(test::read_file(game / "big.bin") == content);
}

// A partial file longer than its content (damaged, say) keeps nothing: the
// whole content is downloaded afresh, and the room the file holds counts as
// free in the space check. On the small volume the content and the 64 MiB
// reserve fit only once the file is gone.
TEST_F(InstallTest, APartialFileLongerThanItsContentKeepsNothingAndHoldsNoRoom) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  const auto content = test::sample_bytes(10 * kMiB, 12);
  const auto manifest = one_file_release(server_.base_url(), content);
  const auto& sha = manifest.files[0].sha256;
  server_.serve("/c/" + sha.substr(0, 2) + "/" + sha, content);
  const auto install_over_long_partial = [&](const fs::path& game) {
    const auto part = state_dir(game) / "tmp" / (sha + ".part");
    fs::create_directories(part.parent_path());
    // 40 MiB of partial data for a 10 MiB content is longer than the content, so none of it can be
    // kept.
    std::ofstream(part, std::ios::binary) << std::string(40 * kMiB, 'j');
    const std::atomic<bool> no_cancel{false};
    const auto report = install_run(game, ProgressCallback{}, *http_, manifest, InstallOptions{}, no_cancel);
    ASSERT_TRUE(report.has_value()) << install_error_message(report.error());
    EXPECT_EQ(report->downloaded_bytes, content.size());
    // No Range header, so the download starts from byte zero.
    EXPECT_EQ(server_.requests().back().header("range"), std::nullopt);
    EXPECT_TRUE(test::read_file(game / "big.bin") == content);
  };
  // First on an ordinary folder, then on the small volume, where 40 MiB of partial plus 10 MiB
  // plus the 64 MiB reserve is 114 MiB and would not fit in 100 MiB; only 74 MiB fits if the
  // partial's room counts as free.
  install_over_long_partial(dir_.path() / "roomy");

  const test::SmallDisk disk(100 * kMiB);
  if (!disk.mounted()) GTEST_SKIP() << disk.failure();
  install_over_long_partial(disk.path() / "tight");
}

TEST_F(InstallTest, AResumeShowsWhatIsOnDiskAsDoneAndTimesOnlyWhatArrives) {
  const std::string& content = big_content();
  const auto manifest = one_file_release(server_.base_url(), content);
  const auto& sha = manifest.files[0].sha256;
  const auto path = "/c/" + sha.substr(0, 2) + "/" + sha;
  server_.serve(path, content);
  const auto game = dir_.path() / "resumed";
  // Half of the 4 MiB content stays on disk after the cancelled run.
  const std::uint64_t half = content.size() / 2;
  cancel_with_partial_file(server_, *http_, game, manifest, half);

  // The rest comes after a wait, so this run can have received it no faster
  // than over that wait.
  constexpr auto kWait = std::chrono::milliseconds(500);
  test::HttpFault late;
  // The headers are held back 500 ms, so the rest cannot arrive faster than half the content over
  // that wait.
  late.delay_headers = kWait;
  server_.add_fault(path, late);
  std::mutex mutex;
  std::vector<InstallProgress> seen;
  const auto collect = [&](const InstallProgress& p) {
    const std::lock_guard lock(mutex);
    seen.push_back(p);
  };
  const std::atomic<bool> no_cancel{false};
  const auto report = install_run(game, collect, *http_, manifest, InstallOptions{}, no_cancel);
  ASSERT_TRUE(report.has_value()) << install_error_message(report.error());
  EXPECT_EQ(report->downloaded_bytes, content.size() - half) << "the report counts what this run fetched";

  const auto first_download =
      std::find_if(seen.begin(), seen.end(), [](const auto& p) { return p.phase == kDownloading; });
  ASSERT_NE(first_download, seen.end());
  // The first Downloading report already counts the half on disk as done, with a speed of zero
  // since nothing has arrived yet.
  EXPECT_EQ(first_download->downloaded_bytes, half);
  EXPECT_EQ(first_download->download_total_bytes, content.size());
  EXPECT_EQ(first_download->bytes_per_sec, 0u);
  for (auto p = first_download; p != seen.end(); ++p) {
    EXPECT_GE(p->downloaded_bytes, half);
    EXPECT_LE(p->downloaded_bytes, content.size());
  }
  const InstallProgress& done = seen.back();
  EXPECT_EQ(done.phase, kDone);
  EXPECT_EQ(done.downloaded_bytes, content.size());
  EXPECT_EQ(done.download_total_bytes, content.size());
  EXPECT_GT(done.bytes_per_sec, 0u);
  // 2097152 remaining bytes over 500 ms give at most 4194304 bytes per second; counting the half
  // on disk as well would exceed this bound.
  const auto rest_over_the_wait = static_cast<std::uint64_t>((content.size() - half) * 1000 / kWait.count());
  EXPECT_LE(done.bytes_per_sec, rest_over_the_wait) << "the bytes already on disk are no part of the speed";
}

}  // namespace
}  // namespace quarvel::core
