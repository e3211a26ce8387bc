/*
 * Tests the content download path against a local test HTTP server whose faults each test sets per
 * content path. The path covers download_file, build_download_stream, retry_wait, BandwidthLimiter
 * and build_http_client. The fixture owns a temporary game folder with a .quarvel/tmp download
 * folder, the server, one client, a progress reporter that copies every report into shown, a
 * cancel flag and a warning list; context() bundles these into the DownloadContext each call
 * takes. Content is served at an address built from its SHA-256. An unfinished download sits in
 * the download folder as the digest plus ".part", so tests seed or inspect that file to steer
 * resume, restart and cleanup.
 */
#include "core/download.h"

#include "core/beneath.h"
#include "tests/support/content.h"
#include "tests/support/http-server.h"
#include "tests/support/small-disk.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quarvel::core {
namespace {

using namespace std::chrono_literals;
using test::HttpFault;
using test::read_file;
using test::sample_bytes;
using test::sha256_hex;
namespace fs = std::filesystem;

// Sent with every request; the first test checks that the server sees exactly this user-agent
// header.
constexpr const char* kUserAgent = "QuarvelLauncher/1.0.0";
// Appended verbatim to every content request. The failure test checks that no error message
// carries its "secret" part.
constexpr const char* kQuery = "sig=secret-token&exp=99";

// The served bytes together with the group that names them by digest; every entry in the group
// shares that one digest.
struct Content {
  std::string bytes;
  ContentGroup group;

  // The content address: the first two hex characters of the digest as a folder, then the whole
  // digest, so a digest starting "ab" is served at "/ab/ab…".
  [[nodiscard]] std::string path() const { return "/" + group.sha256.substr(0, 2) + "/" + group.sha256; }
};

// Gives null both for a success and for an error of another variant, so one ASSERT_NE against
// nullptr checks failure and kind together.
template <class Variant>
const Variant* error_as(const GroupResult& result) {
  if (result) return nullptr;
  return std::get_if<Variant>(&result.error().value);
}

// Returns a placeholder instead of null, so an EXPECT_EQ on the text still fails readably when the
// call succeeded or failed another way.
std::string network_text(const GroupResult& result) {
  const auto* network = error_as<InstallError::Network>(result);
  return network != nullptr ? network->text : "<not a network error>";
}

class DownloadTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::HttpServer server;
  std::shared_ptr<HttpClient> http = build_http_client(kUserAgent).value();
  // The bytes shown as done, read through a forced report.
  std::uint64_t shown_done() {
    reporter.report_progress(true);
    const std::lock_guard lock(shown_mutex);
    return shown.downloaded_bytes;
  }

  // Held by the progress callback as well as by shown_done, because the stream test runs downloads
  // on other threads.
  std::mutex shown_mutex;
  InstallProgress shown;
  ProgressReporter reporter{[this](const InstallProgress& p) {
                              const std::lock_guard lock(shown_mutex);
                              shown = p;
                            },
                            0, std::nullopt};
  // The limiter a test gets when it passes none; a nullopt cap never asks for a pause ("no cap" in
  // the limiter test below).
  BandwidthLimiter unlimited{std::nullopt};
  // Set from the test thread while a download runs on another; the cancel tests depend on the
  // download rereading it during the transfer and during retry waits.
  std::atomic<bool> cancel{false};
  // The warn callback appends under this lock, and the retry-wait cancel test reads warnings under
  // it while the download still runs.
  std::mutex warnings_mutex;
  std::vector<std::string> warnings;
  // The download folder lies inside the game folder, as ".quarvel/tmp"; partial files are created
  // here.
  fs::path download_dir = dir.path() / ".quarvel" / "tmp";

  // Raw descriptors from these go into every DownloadContext, so they must stay open while any
  // download runs; the removed-folder test reopens download_fd for each case.
  Fd game_fd;
  Fd download_fd;

  void SetUp() override {
    // The folder is created before it is opened; SetUp stops the test with an exception if either
    // open fails.
    fs::create_directories(download_dir);
    game_fd = open_folder(dir.path()).value();
    download_fd = open_folder(download_dir).value();
  }

  // retries counts attempts after the first: context(0) sends one request, context(2) up to three.
  // The 1 ms retry base keeps the retry tests from waiting seconds between attempts.
  DownloadContext context(std::uint32_t retries, BandwidthLimiter* limiter = nullptr) {
    return DownloadContext{
        .http = *http,
        .base = server.base_url(),
        .query = kQuery,
        .download_dir = download_fd.get(),
        .game_dir = game_fd.get(),
        .reporter = reporter,
        .limiter = limiter != nullptr ? *limiter : unlimited,
        .cancel = cancel,
        .retries = retries,
        .timings = {.response_timeout = 10s, .silence_timeout = 10s, .retry_base_wait = 1ms},
        .warn =
            [this](const std::string& text) {
              std::lock_guard lock(warnings_mutex);
              warnings.push_back(text);
            },
    };
  }

  // Serves `size` bytes at the content's address and forms its group.
  Content add_content(std::size_t size, unsigned seed = 1, std::vector<std::string> paths = {"game/data.bin"}) {
    Content content{sample_bytes(size, seed), {}};
    content.group.sha256 = sha256_hex(content.bytes);
    for (auto& path : paths) content.group.entries.push_back({std::move(path), size, content.group.sha256});
    server.serve(content.path(), content.bytes);
    return content;
  }

  [[nodiscard]] fs::path part_of(const Content& content) const {
    return download_dir / (content.group.sha256 + ".part");
  }

  // TempDir::write takes a path relative to its root, hence relative() on the part file's full
  // path.
  void write_part(const Content& content, const std::string& bytes) const {
    dir.write(fs::relative(part_of(content), dir.path()).string(), bytes);
  }
};

// The placed paths come back in the reverse order of the group's entries, each with the content's
// size and digest. The part file is gone afterwards, and one plain request without a Range header
// was sent.
TEST_F(DownloadTest, FreshDownloadGoesToTheDigestAddressAndIsPlacedAtEveryPath) {
  const Content content = add_content(5000, 1, {"a/one.bin", "two.bin"});

  const GroupResult result = download_file(content.group, context(0));

  ASSERT_TRUE(result) << install_error_message(result.error());
  ASSERT_EQ(result->size(), 2u);
  EXPECT_EQ(result->at(0).first, "two.bin");
  EXPECT_EQ(result->at(1).first, "a/one.bin");
  for (const auto& [path, record] : *result) {
    EXPECT_EQ(read_file(dir.path() / path), content.bytes) << path;
    EXPECT_EQ(record.size, 5000u);
    EXPECT_EQ(record.sha256, content.group.sha256);
  }
  EXPECT_FALSE(fs::exists(part_of(content)));
  EXPECT_EQ(reporter.downloaded_bytes(), 5000u);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, content.path());
  EXPECT_EQ(requests[0].query, kQuery);
  EXPECT_EQ(requests[0].header("range"), std::nullopt);
  EXPECT_EQ(requests[0].header("user-agent"), kUserAgent);
}

// serve_folder lays out files on disk under the same two-character folder and digest address that
// add_content serves from memory.
TEST_F(DownloadTest, ContentServedFromAFolderDownloadsLikeAnyOther) {
  test::TempDir cdn;
  const std::string bytes = sample_bytes(70'000, 7);
  const std::string sha = sha256_hex(bytes);
  cdn.write(sha.substr(0, 2) + "/" + sha, bytes);
  server.serve_folder(cdn.path());

  const GroupResult result = download_file({sha, {{"from-folder.bin", bytes.size(), sha}}}, context(0));

  ASSERT_TRUE(result) << install_error_message(result.error());
  EXPECT_EQ(read_file(dir.path() / "from-folder.bin"), bytes);
}

// Runs each case on a fresh content so no part file or fault carries over between cases. counted
// is bytes taken from the network, while shown done must grow by the whole size even when part of
// it was kept.
TEST_F(DownloadTest, PartialFileIsResumedOrRestartedByWhatItHoldsAndWhatTheServerAnswers) {
  struct Case {
    const char* name;
    std::size_t size;
    std::optional<std::size_t> part_bytes;  // the content's first bytes in the partial file
    std::string part_suffix;                // then these bytes
    bool server_ignores_range;
    std::optional<std::string> range;
    std::size_t requests;
    std::uint64_t counted;
  };
  // In "partial, server answers 200", a range was asked for but the whole 5000 bytes are counted,
  // since the 200 body restarts the file. A part file longer than the content is dropped without a
  // range. A complete, correct one needs no request at all.
  const Case cases[] = {
      {"no partial file", 5000, std::nullopt, "", false, std::nullopt, 1, 5000},
      {"partial, 206", 5000, 1000, "", false, "bytes=1000-", 1, 4000},
      {"partial, server answers 200", 5000, 1000, "", true, "bytes=1000-", 1, 5000},
      {"longer than the content", 5000, 5000, "junk", false, std::nullopt, 1, 5000},
      {"complete and right", 5000, 5000, "", false, std::nullopt, 0, 0},
      {"empty content", 0, std::nullopt, "", false, std::nullopt, 0, 0},
  };
  unsigned seed = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++seed;
    const Content content = add_content(c.size, seed, {std::string("resume/") + std::to_string(seed)});
    if (c.part_bytes) write_part(content, content.bytes.substr(0, *c.part_bytes) + c.part_suffix);
    if (c.server_ignores_range) server.add_fault(content.path(), HttpFault{.ignore_range = true});
    // The server's request log and the reporter's counters accumulate over the loop, so each case
    // is measured as a difference from these values.
    const auto requests_before = server.requests().size();
    const auto counted_before = reporter.downloaded_bytes();
    const auto shown_before = shown_done();

    const GroupResult result = download_file(content.group, context(0));

    ASSERT_TRUE(result) << install_error_message(result.error());
    EXPECT_EQ(read_file(dir.path() / content.group.entries[0].path), content.bytes);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size() - requests_before, c.requests);
    if (c.requests > 0) {
      EXPECT_EQ(requests.back().header("range"), c.range);
    }
    EXPECT_EQ(reporter.downloaded_bytes() - counted_before, c.counted);
    EXPECT_EQ(shown_done() - shown_before, c.size) << "done counts the whole content once, whatever was kept";
  }
}

// A part file of full length with the wrong digest is rejected before any request, and that
// rejection uses up attempt 1. With context(1), the second attempt fetches the whole content with
// no Range, and one warning records the first.
TEST_F(DownloadTest, CompletePartialFileWithWrongDigestIsDeletedAndDownloadedWhole) {
  const Content content = add_content(5000);
  write_part(content, sample_bytes(5000, 99));

  const GroupResult result = download_file(content.group, context(1));

  ASSERT_TRUE(result) << install_error_message(result.error());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("range"), std::nullopt);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "download " + content.group.sha256 + " failed (attempt 1): Файл " + content.group.sha256 +
                             " повреждён на сервере (хеш не совпал)");
}

// The server sends 10 bytes beyond the announced length: the download fails as corrupt but leaves
// an empty part file, so the next run asks without a Range and succeeds.
TEST_F(DownloadTest, MoreBytesThanAnnouncedEmptiesThePartialFileAndIsCorrupt) {
  const Content content = add_content(5000);
  server.add_fault(content.path(), HttpFault{.extra_bytes = 10});

  const GroupResult first = download_file(content.group, context(0));
  ASSERT_NE(error_as<InstallError::CorruptOnServer>(first), nullptr);
  EXPECT_EQ(error_as<InstallError::CorruptOnServer>(first)->sha256, content.group.sha256);
  ASSERT_TRUE(fs::exists(part_of(content)));
  EXPECT_EQ(fs::file_size(part_of(content)), 0u);

  const GroupResult second = download_file(content.group, context(0));
  ASSERT_TRUE(second) << install_error_message(second.error());
  EXPECT_EQ(server.requests().back().header("range"), std::nullopt);
}

// Serving only 4990 of the 5000 bytes makes the body end early; the error text carries received
// and expected counts, and the bytes stay for the next run's "bytes=4990-" request.
TEST_F(DownloadTest, ShortBodyKeepsItsBytesAndTheNextRunResumes) {
  Content content = add_content(5000);
  server.serve(content.path(), content.bytes.substr(0, 4990));

  const GroupResult short_body = download_file(content.group, context(0));
  EXPECT_EQ(network_text(short_body), "incomplete download (4990/5000)");
  EXPECT_EQ(fs::file_size(part_of(content)), 4990u);

  server.serve(content.path(), content.bytes);
  const GroupResult resumed = download_file(content.group, context(0));
  ASSERT_TRUE(resumed) << install_error_message(resumed.error());
  EXPECT_EQ(server.requests().back().header("range"), "bytes=4990-");
  EXPECT_EQ(read_file(dir.path() / content.group.entries[0].path), content.bytes);
}

// The connection drops after 30000 bytes; the one retry that context(1) allows resumes with
// "bytes=30000-" and the cut appears as a single attempt-1 warning.
TEST_F(DownloadTest, CutConnectionIsRetriedFromWhereItStopped) {
  const Content content = add_content(50'000);
  server.add_fault(content.path(), HttpFault{.close_after = 30'000});

  const GroupResult result = download_file(content.group, context(1));

  ASSERT_TRUE(result) << install_error_message(result.error());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("range"), "bytes=30000-");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "download " + content.group.sha256 + " failed (attempt 1): Ошибка сети: error decoding response body");
  EXPECT_EQ(read_file(dir.path() / content.group.entries[0].path), content.bytes);
}

// Both attempts that context(1) allows get corrupted bytes; after the final failure neither the
// part file nor the target file remains.
TEST_F(DownloadTest, WrongBytesFromTheServerAreCorruptAndThePartialFileIsDeleted) {
  const Content content = add_content(5000);
  server.add_fault(content.path(), HttpFault{.corrupt = true}, 2);

  const GroupResult result = download_file(content.group, context(1));

  ASSERT_NE(error_as<InstallError::CorruptOnServer>(result), nullptr);
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(warnings.size(), 1u);
  EXPECT_FALSE(fs::exists(part_of(content)));
  EXPECT_FALSE(fs::exists(dir.path() / content.group.entries[0].path));
}

// 403 and 410 end the download after one request although five retries are allowed. There are no
// warnings, and the 100-byte part file is left as it was.
TEST_F(DownloadTest, ForbiddenOrGoneMeansTheLinkExpiredWithoutRetry) {
  for (const int status : {403, 410}) {
    SCOPED_TRACE(status);
    const Content content = add_content(5000, static_cast<unsigned>(status));
    write_part(content, content.bytes.substr(0, 100));
    server.add_fault(content.path(), HttpFault{.status = status}, 10);
    const auto before = server.requests().size();

    const GroupResult result = download_file(content.group, context(5));

    EXPECT_NE(error_as<InstallError::LinkExpired>(result), nullptr);
    EXPECT_EQ(server.requests().size() - before, 1u);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(fs::file_size(part_of(content)), 100u);
  }
}

// A full disk is not a network hiccup: the first attempt that hits it ends
// the download, and what was written stays for the next run.
TEST_F(DownloadTest, AFullDiskEndsTheDownloadWithoutRetry) {
  // A 256 KiB disk cannot hold the 1 MiB content, so writing the part file hits ENOSPC; the test
  // is skipped where such a disk cannot be mounted.
  test::SmallDisk disk(256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.failure();
  const Content content = add_content(1024 * 1024);
  const Fd small = open_folder(disk.path()).value();
  DownloadContext ctx = context(5);
  // Both folders point at the small disk's root, which is why the part file is looked for directly
  // under disk.path().
  ctx.download_dir = small.get();
  ctx.game_dir = small.get();

  const GroupResult result = download_file(content.group, ctx);

  const auto* io = error_as<InstallError::Io>(result);
  ASSERT_NE(io, nullptr) << (result ? "succeeded" : install_error_message(result.error()));
  EXPECT_EQ(io->error.code, ENOSPC);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(warnings.empty());
  EXPECT_GT(fs::file_size(disk.path() / (content.group.sha256 + ".part")), 0u);
}

// Three requests are context(2)'s first attempt plus two retries. Only attempts 1 and 2 warn; the
// third failure's text is returned instead. Status 599 has no standard reason, so the text reads
// "<unknown status code>".
TEST_F(DownloadTest, OtherStatusesAreRetriedWithWarningsThenReported) {
  struct Case {
    int status;
    const char* text;
  };
  for (const Case c : {Case{404, "HTTP 404 Not Found"}, Case{500, "HTTP 500 Internal Server Error"},
                       Case{599, "HTTP 599 <unknown status code>"}}) {
    SCOPED_TRACE(c.status);
    warnings.clear();
    const Content content = add_content(5000, static_cast<unsigned>(c.status));
    server.add_fault(content.path(), HttpFault{.status = c.status}, 10);
    const auto before = server.requests().size();

    const GroupResult result = download_file(content.group, context(2));

    EXPECT_EQ(network_text(result), c.text);
    EXPECT_EQ(server.requests().size() - before, 3u);
    const std::string prefix = "download " + content.group.sha256 + " failed (attempt ";
    EXPECT_EQ(warnings,
              (std::vector<std::string>{prefix + "1): Ошибка сети: " + c.text, prefix + "2): Ошибка сети: " + c.text}));
  }
}

// With a 500 ms base the wait is 1 s at attempt 1 and doubles per attempt, reaching 16 s at
// attempt 5 and staying there for every later attempt.
TEST(RetryWait, DoublesFromOneSecondUpToSixteen) {
  const std::pair<std::uint32_t, std::chrono::milliseconds> cases[] = {{1, 1s},  {2, 2s},  {3, 4s},  {4, 8s},
                                                                       {5, 16s}, {6, 16s}, {40, 16s}};
  for (const auto& [attempt, wait] : cases) EXPECT_EQ(retry_wait(attempt, 500ms), wait) << attempt;
}

// The server stalls for 1.5 s after 64 KiB; the cancel is set once bytes have arrived, so the
// download must notice it on the stalled body, with no retry and a part file short of the content.
TEST_F(DownloadTest, CancelIsSeenAtTheNextPieceOfTheBody) {
  const Content content = add_content(1 << 20);
  server.add_fault(content.path(), HttpFault{.pause_after = 64 * 1024, .pause = 1500ms});

  std::optional<GroupResult> result;
  std::thread worker([&] { result.emplace(download_file(content.group, context(5))); });
  // Polls for at most 500 × 10 ms = 5 s until the first bytes are counted.
  for (int i = 0; i < 500 && reporter.downloaded_bytes() == 0; ++i) std::this_thread::sleep_for(10ms);
  cancel = true;
  worker.join();

  ASSERT_TRUE(result.has_value());
  EXPECT_NE(error_as<InstallError::Cancelled>(*result), nullptr);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(warnings.empty());
  EXPECT_LT(fs::file_size(part_of(content)), content.bytes.size());
}

// A cancel ends a transfer that receives nothing at all, before the response
// and after it, long before any of the download's own limits would.
TEST_F(DownloadTest, CancelEndsATransferThatReceivesNothing) {
  // The hang guard is far beyond the moment the cancel takes, far below the
  // transfer's limits: only a cancel that is ignored runs into it.
  struct Case {
    const char* name;
    HttpFault fault;
  };
  // The limits are raised to ten minutes in both cases, so only the cancel can end the transfer
  // before the hang guard.
  const Case cases[] = {
      {"no response headers", HttpFault{.delay_headers = 10min}},
      // The partial file makes the 200 answer observable: taking it empties the file.
      {"headers, then nothing", HttpFault{.pause_after = 0, .pause = 10min, .ignore_range = true}},
  };
  unsigned seed = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cancel = false;
    const Content content = add_content(5000, ++seed);
    write_part(content, content.bytes.substr(0, 100));
    DownloadContext ctx = context(5);
    ctx.timings.response_timeout = 10min;
    ctx.timings.silence_timeout = 10min;
    ctx.timings.low_speed_time = 10min;
    std::future<GroupResult> done;
    // Declared after `done`, so that it goes first and cuts a stuck transfer.
    test::HttpServer silent;
    silent.serve(content.path(), content.bytes);
    silent.add_fault(content.path(), c.fault);
    ctx.base = silent.base_url();

    // Runs the download on another thread and waits until its single request reaches the silent
    // server before cancelling.
    done = std::async(std::launch::async, [&] { return download_file(content.group, ctx); });
    ASSERT_TRUE(test::wait_for([&] { return silent.requests().size() == 1; }));
    // Waiting for the part file to empty shows the 200 headers were taken, so the cancel lands
    // while the body is silent rather than before the response.
    if (c.fault.ignore_range) {
      ASSERT_TRUE(test::wait_for([&] { return fs::file_size(part_of(content)) == 0; }));
    }
    cancel = true;

    ASSERT_EQ(done.wait_for(test::kHangGuard), std::future_status::ready) << "the cancel was not seen";
    const GroupResult result = done.get();
    EXPECT_NE(error_as<InstallError::Cancelled>(result), nullptr);
    EXPECT_EQ(silent.requests().size(), 1u);
    EXPECT_TRUE(warnings.empty());
  }
}

TEST_F(DownloadTest, CancelEndsTheWaitBeforeARetry) {
  const Content content = add_content(5000);
  server.add_fault(content.path(), HttpFault{.status = 500}, 10);
  DownloadContext ctx = context(1);
  // The wait before the second attempt outlasts the hang guard: a cancel
  // that waited it out would reach the guard first.
  ctx.timings.retry_base_wait = (test::kHangGuard + 1min) / 2;

  auto done = std::async(std::launch::async, [&] { return download_file(content.group, ctx); });
  ASSERT_TRUE(test::wait_for([&] {
    std::lock_guard lock(warnings_mutex);
    return !warnings.empty();  // told just before the wait
  }));
  cancel = true;

  // On failure the future still waits for the download when it goes, so the
  // test ends once the retry wait is over.
  ASSERT_EQ(done.wait_for(test::kHangGuard), std::future_status::ready) << "the cancel waited for the retry";
  const GroupResult result = done.get();
  EXPECT_NE(error_as<InstallError::Cancelled>(result), nullptr)
      << (result ? "succeeded" : install_error_message(result.error()));
  EXPECT_EQ(server.requests().size(), 1u) << "a retry went out after the cancel";
}

// A download folder that was removed (an uninstall of the game meanwhile, or
// the user) comes back with no wait: the download ends with the file error at
// once, whether the folder went before the attempt or in the middle of it.
TEST_F(DownloadTest, ARemovedDownloadFolderEndsTheDownloadWithoutRetry) {
  // Each case removes the download folder, so it is recreated and reopened at the start of every
  // case.
  struct Case {
    const char* name;
    bool mid_transfer;
  };
  unsigned seed = 70;
  for (const Case c : {Case{"before the attempt", false}, Case{"in the middle of the transfer", true}}) {
    SCOPED_TRACE(c.name);
    warnings.clear();
    fs::create_directories(download_dir);
    download_fd = open_folder(download_dir).value();
    const Content content = add_content(50'000, ++seed);
    // A ten-minute pause after 1000 bytes holds the transfer still, so the folder can be removed
    // while it is in progress.
    server.add_fault(content.path(), HttpFault{.pause_after = 1000, .pause = 10min});
    const auto requests_before = server.requests().size();
    const DownloadContext ctx = context(5);

    std::future<GroupResult> done;
    if (c.mid_transfer) {
      done = std::async(std::launch::async, [&] { return download_file(content.group, ctx); });
      ASSERT_TRUE(test::wait_for([&] { return reporter.downloaded_bytes() >= 1000; }));
      fs::remove_all(download_dir);
    } else {
      fs::remove_all(download_dir);
      done = std::async(std::launch::async, [&] { return download_file(content.group, ctx); });
    }

    const GroupResult result = done.get();
    const auto* io = error_as<InstallError::Io>(result);
    ASSERT_NE(io, nullptr) << (result ? "succeeded" : install_error_message(result.error()));
    EXPECT_EQ(io->error.code, ENOENT);
    // When the folder is already gone, the download fails before sending any request; when it goes
    // mid-transfer, the one request already sent is the only one.
    EXPECT_EQ(server.requests().size() - requests_before, c.mid_transfer ? 1u : 0u);
    EXPECT_TRUE(warnings.empty());
  }
}

// Every expected text must match the returned network error exactly, and the whole message must
// not contain the query.
TEST_F(DownloadTest, FailuresReportTimeoutsAndBadAddressesWithoutTheQuery) {
  const std::string local = server.base_url();
  struct Case {
    const char* name;
    std::string base;
    HttpFault fault;
    std::string text;  // '@' stands for the content's path
    // Cases about the time limits cut them to 300 ms. The others keep the
    // fixture's 10 s: on a loaded machine the eleven round trips of the
    // redirect loop can outlast 300 ms and end as a timeout.
    bool short_limits = false;
    std::size_t size = 200'000;  // small where a failed limit would otherwise run for long
  };
  const Case cases[] = {
      {"no response headers", local, HttpFault{.delay_headers = 3s}, "error sending request for url (" + local + "@)",
       true},
      {"silence mid-body", local, HttpFault{.pause_after = 1000, .pause = 3s}, "error decoding response body", true},
      {"trickle", local, HttpFault{.trickle = 20ms}, "error decoding response body", true, 100},
      {"redirect loop", local, HttpFault{.status = 302, .location = "@?" + std::string(kQuery)},
       "error following redirect for url (" + local + "@)"},
      {"not a URL", "not a url", {}, "builder error"},
      {"not HTTP", "ftp://127.0.0.1", {}, "builder error for url (ftp://127.0.0.1@)"},
  };
  unsigned seed = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Content content = add_content(c.size, ++seed);
    // Replaces the first '@' in a text with this content's path, both in expected messages and in
    // the redirect location.
    const auto fill = [&](std::string text) {
      if (const auto at = text.find('@'); at != std::string::npos) text.replace(at, 1, content.path());
      return text;
    };
    // The redirect points back at the same path with the query, so following it never ends; the
    // expected error still names the URL without the query.
    HttpFault fault = c.fault;
    fault.location = fill(fault.location);
    server.add_fault(content.path(), fault, 20);
    DownloadContext ctx = context(0);
    ctx.base = c.base;
    if (c.short_limits) {
      ctx.timings.response_timeout = 300ms;
      ctx.timings.silence_timeout = 300ms;
      ctx.timings.low_speed_time = 300ms;
    }

    const GroupResult result = download_file(content.group, ctx);

    EXPECT_EQ(network_text(result), fill(c.text));
    ASSERT_FALSE(result);
    EXPECT_EQ(install_error_message(result.error()).find("secret"), std::string::npos);
  }
}

// The server is destroyed at the end of this block, leaving a base URL at which nothing answers.
TEST_F(DownloadTest, UnreachableServerIsAnErrorSendingTheRequest) {
  const Content content = add_content(10);
  std::string base;
  {
    test::HttpServer closed;
    base = closed.base_url();
  }
  DownloadContext ctx = context(0);
  ctx.base = base;

  EXPECT_EQ(network_text(download_file(content.group, ctx)),
            "error sending request for url (" + base + content.path() + ")");
}

// At 256 KiB/s, 512 KiB averages out to 2 s; at least 1 s of that must be spent in the limiter's
// pauses.
TEST_F(DownloadTest, BandwidthCapSlowsTheInstallToItsAverage) {
  const Content content = add_content(512 * 1024);
  BandwidthLimiter capped(256 * 1024);
  const auto start = std::chrono::steady_clock::now();

  const GroupResult result = download_file(content.group, context(0, &capped));

  ASSERT_TRUE(result) << install_error_message(result.error());
  // Half a second of slack for the first piece, which nothing holds back.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_GE(capped.total_paused(), 1s);
}

// Time paused by the user's own cap is neither silence nor slowness: the
// capped download runs far past every limit, although far fewer bytes than
// the low-speed minimum arrive in any 150 ms of wall time.
TEST_F(DownloadTest, PausesOfTheCapAreNeitherSilenceNorSlowness) {
  // At 8 KiB/s the 16 KiB content takes about 2 s, far beyond every 150 ms limit, and the 64 KiB
  // low-speed minimum exceeds the whole content.
  const Content content = add_content(16 * 1024);
  BandwidthLimiter capped(8 * 1024);
  DownloadContext ctx = context(0, &capped);
  ctx.timings.response_timeout = 150ms;
  ctx.timings.silence_timeout = 150ms;
  ctx.timings.low_speed_time = 150ms;
  ctx.timings.low_speed_bytes = 64 * 1024;

  const GroupResult result = download_file(content.group, ctx);

  ASSERT_TRUE(result) << install_error_message(result.error());
  EXPECT_GE(capped.total_paused(), 1s);
}

// At a cap of 1000 bytes/s: 10000 bytes in 10 s needs no pause, and 10500 bytes is 500 ms ahead.
// 100000 bytes would be 90 s ahead, yet only 2 s is asked, as it is for a cap of zero. A clock
// before the start gives 1 s for 1000 bytes, as if no time had passed.
TEST(BandwidthLimiter, PausesToKeepTheAverageSinceStartAtTheCap) {
  using Clock = BandwidthLimiter::Clock;
  const Clock::time_point start{1000s};
  struct Case {
    const char* name;
    std::optional<std::uint64_t> cap;
    std::uint64_t bytes;
    Clock::time_point now;
    Clock::duration pause;
  };
  const Case cases[] = {
      {"no cap", std::nullopt, 1 << 30, start, 0s},      {"cap of zero", 0, 1, start + 100s, 2s},
      {"within the cap", 1000, 10'000, start + 10s, 0s}, {"half a second ahead", 1000, 10'500, start + 10s, 500ms},
      {"far ahead", 1000, 100'000, start + 10s, 2s},     {"clock before start", 1000, 1000, start - 5s, 1s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(
                  BandwidthLimiter(c.cap, start).pause_needed(c.bytes, c.now)),
              c.pause)
        << c.name;
  }
}

// Results come back in finish order, not group order: index 0 is group 1's expired link, index 1
// is group 2. The server never sees more than two requests at once.
TEST_F(DownloadTest, StreamRunsAtMostLimitGroupsAndReturnsThemAsTheyFinish) {
  // Two at a time: group 1 is refused at once, so group 2 starts; group 2 is
  // answered only once group 0 has been asked for, and group 0 only once
  // group 3 has, which is after group 2 has finished. So 1 and 2 finish
  // first, in that order, and groups 0 and 2 wait together. (The delays only
  // let a stream without a limit overlap three requests; the order and the
  // overlap of two never depend on them.)
  std::vector<Content> contents;
  for (unsigned i = 0; i < 4; ++i) contents.push_back(add_content(20'000, 100 + i, {"stream/" + std::to_string(i)}));
  server.add_fault(contents[0].path(), HttpFault{.after_request_for = contents[3].path()});
  server.add_fault(contents[1].path(), HttpFault{.status = 403});
  server.add_fault(contents[2].path(), HttpFault{.delay_headers = 300ms, .after_request_for = contents[0].path()});
  server.add_fault(contents[3].path(), HttpFault{.delay_headers = 300ms});
  std::vector<ContentGroup> groups;
  for (const auto& content : contents) groups.push_back(content.group);

  const std::vector<GroupResult> results = build_download_stream(groups, 2, context(0));

  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(server.max_concurrent_requests(), 2u);
  EXPECT_NE(error_as<InstallError::LinkExpired>(results[0]), nullptr);
  ASSERT_TRUE(results[1]);
  EXPECT_EQ(results[1]->at(0).first, "stream/2");
  for (std::size_t i = 2; i < results.size(); ++i) EXPECT_TRUE(results[i]) << i;
  for (const unsigned i : {0u, 2u, 3u}) EXPECT_TRUE(fs::exists(dir.path() / ("stream/" + std::to_string(i))));
}

// Tabs are accepted in the user agent, but CR and LF, NUL and DEL make the client refuse to build.
TEST(HttpClient, RefusesAUserAgentThatIsNotAHeaderValue) {
  EXPECT_TRUE(build_http_client("QuarvelLauncher/1.0.0"));
  EXPECT_TRUE(build_http_client("with\ttab"));
  EXPECT_FALSE(build_http_client("two\r\nlines"));
  EXPECT_FALSE(build_http_client(std::string_view("nul\0", 4)));
  EXPECT_FALSE(build_http_client("del\x7f"));
}

}  // namespace
}  // namespace quarvel::core
