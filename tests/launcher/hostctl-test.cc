// quarvel-hostctl end to end: the real host process, real folders, a real
// loopback content server and the session's Secret Service.
#include "core/manifest.h"
#include "tests/support/content.h"
#include "tests/support/http-server.h"
#include "tests/support/manifest-signer.h"
#include "tests/support/temp-dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace quarvel::launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The host process with its standard input and output as pipes.
class Hostctl {
 public:
  // Forks the host binary with its stdin fed from one pipe and its stdout read from another, and
  // points the XDG config and data homes under `home` so each test gets private folders. A failed
  // pipe aborts the whole test binary.
  explicit Hostctl(const fs::path& home) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
    // The environment strings are built before fork, so the child's putenv points at strings that
    // stay alive until execl replaces the process.
    const std::string config = "XDG_CONFIG_HOME=" + (home / "config").string();
    const std::string data = "XDG_DATA_HOME=" + (home / "data").string();
    pid_ = ::fork();
    // In the child, fds 0 and 1 are rewired to the pipe ends and all four originals are closed.
    // Closing in[1] here lets the host's stdin reach end of file once the parent closes its own
    // write end, and a failed exec exits with 127.
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[0]);
      ::close(in[1]);
      ::close(out[0]);
      ::close(out[1]);
      ::putenv(const_cast<char*>(config.c_str()));
      ::putenv(const_cast<char*>(data.c_str()));
      ::execl(QUARVEL_HOSTCTL, QUARVEL_HOSTCTL, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The parent keeps only the request write end and the answer read end, having closed the
    // child's ends.
    input_ = in[1];
    output_ = out[0];
    // The reader thread starts last, after output_ is set, because it reads that descriptor at
    // once.
    reader_ = std::thread([this] { read_lines(); });
  }

  // Closing stdin first lets the host finish on its own. Only a host not yet reaped is killed and
  // waited for, so its stdout closes and the reader's read returns before join.
  ~Hostctl() {
    close_input();
    if (!exited_) {
      ::kill(pid_, SIGKILL);
      (void)wait_exit();
    }
    // The reader is joined before output_ is closed, since it may still be reading from that
    // descriptor.
    reader_.join();
    ::close(output_);
  }

  void send(const json& request) {
    // dump() without indentation keeps each request on one line, which is how requests are
    // delimited.
    const std::string line = request.dump() + "\n";
    // A short or failed write fails the test but does not stop it.
    EXPECT_EQ(::write(input_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  void call(int id, std::string_view cmd, json args = json::object()) {
    send(json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
  }

  // The answer line of call `id` (waits for it).
  json answer(int id) {
    // Stays null if the wait times out, so checks on the result fail instead of hanging.
    json found;
    // Rescans every line received so far on each wakeup, so an answer that arrived before this
    // call is still found.
    EXPECT_TRUE(wait([&](const std::vector<json>& lines) {
      for (const auto& line : lines) {
        // Events have no "id", so only answer lines match. nlohmann compares by type, so id 1 does
        // not match id "1".
        if (line.contains("id") && line["id"] == id) {
          found = line;
          return true;
        }
      }
      return false;
    })) << "no answer to call " << id;
    return found;
  }

  // Index of the answer to `id` among all lines.
  std::size_t position(int id) {
    (void)answer(id);
    // The answer is already in, so this snapshot holds it; all.size() comes back only if it
    // somehow is not found.
    const auto all = lines();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].contains("id") && all[i]["id"] == id) return i;
    }
    return all.size();
  }

  // "install-progress" payloads of `slug`, in order.
  std::vector<json> progress(std::string_view slug) {
    std::vector<json> out;
    for (const auto& line : lines()) {
      // value("event", "") gives "" for answer lines, which lack an event member, so they are
      // skipped without throwing.
      if (line.value("event", "") == "install-progress" && line["payload"]["slug"] == slug) {
        out.push_back(line["payload"]);
      }
    }
    // A snapshot of events received so far; callers read it after the install's answer has
    // arrived.
    return out;
  }

  // Waits until `done` holds for the received lines or the timeout (30 seconds by default) passes.
  // The predicate runs under mutex_, so it must not call lines() or raw_lines(), which lock the
  // same mutex.
  template <class Predicate>
  bool wait(Predicate done, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    // With a predicate, wait_for checks before sleeping and after each wakeup, and on timeout
    // returns the predicate's last result.
    return changed_.wait_for(lock, timeout, [&] { return done(lines_); });
  }

  std::vector<json> lines() {
    std::lock_guard lock(mutex_);
    // Returns a copy so callers iterate without holding the lock while the reader keeps appending.
    return lines_;
  }
  // The lines as written, to check the order of members.
  std::vector<std::string> raw_lines() {
    std::lock_guard lock(mutex_);
    // Unparsed text: nlohmann's default object keeps keys sorted, which would hide the order the
    // host wrote them in.
    return raw_;
  }

  void close_input() {
    // Safe to call twice: after the first close input_ is -1, so the destructor's call does
    // nothing.
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  // Blocks until the host exits and returns the raw waitpid status, which is 0 only for a normal
  // exit with code 0. exited_ stops the destructor from killing.
  int wait_exit() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    return status;
  }

 private:
  // Reads until end of file or error. A partial line stays in `pending`, so a line split across
  // two 4096-byte reads is joined before parsing.
  void read_lines() {
    std::string pending;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      // Each pass takes one complete line off the front; the erase runs after the body, so `end`
      // still indexes the current newline.
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        // raw_ and lines_ are appended under one lock, so both keep the same length and order;
        // notify_all wakes every waiter to recheck.
        std::lock_guard lock(mutex_);
        raw_.push_back(pending.substr(0, end));
        lines_.push_back(json::parse(raw_.back()));
        changed_.notify_all();
      }
    }
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  bool exited_ = false;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Every line the host wrote, parsed, in arrival order. It is guarded by mutex_ and never
  // cleared, so answers and events pile up over a test.
  std::vector<json> lines_;
  std::vector<std::string> raw_;
};

// Fixture with a temporary home and a loopback HTTP server per test. release() puts each file's
// content on that server at its content-network path, so the manifests built here can really be
// downloaded.
class HostctlInstall : public ::testing::Test {
 protected:
  // A signed release of `files` (path -> content) that the server serves.
  core::Manifest release(const std::string& game, const std::map<std::string, std::string>& files) {
    core::Manifest m;
    m.game = game;
    m.branch = "main";
    m.build_id = "7";
    m.version = "1.0.7";
    m.executable = "bin/run";
    // Each content's sha256 names it on the server. total_size sums the content sizes, for example
    // 300000 + 5000 = 305000 in the first test.
    for (const auto& [path, content] : files) {
      const auto sha = test::sha256_hex(content);
      server_.serve(content_path(sha), content);
      m.files.push_back(core::FileEntry{path, content.size(), sha});
      m.total_size += content.size();
    }
    // The CDN base is the server's /c prefix that content_path uses. Signing comes last, so any
    // field changed afterwards needs re-signing or the signature no longer covers it.
    m.cdn = core::Cdn{server_.base_url() + "/c", "token=t", 0};
    EXPECT_TRUE(test::set_manifest_signature(m));
    return m;
  }

  // Where the content network keeps a content: <base>/<first two digits>/<digest>.
  static std::string content_path(const std::string& sha) { return "/c/" + sha.substr(0, 2) + "/" + sha; }

  // Mirrors a Manifest as the JSON the install command takes. cdn and signature appear only when
  // set, so resetting the signature yields an unsigned manifest.
  static json manifest_json(const core::Manifest& m) {
    json files = json::array();
    for (const auto& f : m.files) files.push_back({{"path", f.path}, {"size", f.size}, {"sha256", f.sha256}});
    json out = {{"game", m.game},         {"branch", m.branch},         {"build_id", m.build_id},
                {"version", m.version},   {"executable", m.executable}, {"args", m.args},
                {"total_size", m.total_size}, {"files", files}};
    if (m.cdn) out["cdn"] = {{"base", m.cdn->base}, {"query", m.cdn->query}, {"expires", m.cdn->expires}};
    if (m.signature) out["signature"] = *m.signature;
    return out;
  }

  static json install_args(const core::Manifest& m, bool verify = false) {
    return {{"manifest", manifest_json(m)}, {"publicKey", "ignored"}, {"verify", verify}};
  }

  // The game folder under XDG_DATA_HOME, which Hostctl points at home/data.
  fs::path game_dir(const std::string& slug) const {
    return home_.path() / "data" / "com.quarvel.launcher" / "games" / slug;
  }

  test::TempDir home_;
  test::HttpServer server_;
};

TEST_F(HostctlInstall, InstallsWithOrderedEventsAndAReport) {
  const auto m = release("demo", {{"bin/run", test::sample_bytes(300000, 1)}, {"data/a.pak", test::sample_bytes(5000, 2)}});
  // Holding the first file's headers for 600 ms keeps the install running when call 2 arrives.
  // running_games must then answer empty and before call 1, so commands are served while an
  // install runs.
  server_.add_fault(content_path(m.files[0].sha256), test::HttpFault{.delay_headers = std::chrono::milliseconds(600)});
  Hostctl host(home_.path());
  host.call(1, "install_game", install_args(m));
  host.call(2, "running_games");
  EXPECT_EQ(host.answer(2)["ok"], json::array());
  EXPECT_LT(host.position(2), host.position(1));  // answered while the install ran

  // Matched as exact text, which nlohmann writes with sorted keys: 300000 + 5000 bytes in 2 files.
  EXPECT_EQ(host.answer(1).dump(), R"({"id":1,"ok":{"downloaded_bytes":305000,"downloaded_files":2,"removed_files":0,"repaired":[]}})");
  const auto events = host.progress("demo");
  ASSERT_FALSE(events.empty());
  std::vector<std::string> phases;
  // Collapses repeats, so the check is on the sequence of phases and not on how many events each
  // phase sent.
  for (const auto& e : events) {
    if (phases.empty() || phases.back() != e["progress"]["phase"]) phases.push_back(e["progress"]["phase"]);
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"checking", "downloading", "finalizing", "done"}));
  EXPECT_TRUE(test::read_file(game_dir("demo") / "data/a.pak") == test::sample_bytes(5000, 2));

  // Members in their fixed order, as the front end receives them.
  for (const auto& line : host.raw_lines()) {
    if (!line.starts_with(R"({"event":"install-progress")")) continue;
    EXPECT_TRUE(line.starts_with(R"({"event":"install-progress","payload":{"slug":"demo","progress":{"phase":")"))
        << line;
    EXPECT_NE(line.find(R"(","checked_files":)"), std::string::npos) << line;
    // The expected tail is rebuilt from the line's own parsed value, so bytes_per_sec must be the
    // last member whatever its number.
    EXPECT_TRUE(line.ends_with(R"(,"bytes_per_sec":)" +
                               std::to_string(json::parse(line)["payload"]["progress"]["bytes_per_sec"].get<std::uint64_t>()) +
                               "}}}"))
        << line;
  }

  // The same release again, now with verify on, expects zero downloaded files.
  host.call(3, "install_game", install_args(m, true));
  EXPECT_EQ(host.answer(3)["ok"]["downloaded_files"], 0);
  host.call(4, "installed_games");
  const auto games = host.answer(4)["ok"];
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0]["slug"], "demo");
  EXPECT_EQ(games[0]["size"], 305000);
  EXPECT_EQ(games[0]["complete"], true);
  // Closing stdin lets the host exit; a status of 0 means exit code 0.
  host.close_input();
  EXPECT_EQ(host.wait_exit(), 0);
}

// Each release is signed and then broken one way. huge and escaping are re-signed after the change
// so only the size or path is wrong, while tampered keeps a signature over the old version.
TEST_F(HostctlInstall, EachFailureKind) {
  auto unsigned_release = release("nosig", {{"a", "x"}});
  unsigned_release.signature.reset();
  auto tampered = release("tampered", {{"a", "x"}});
  tampered.version = "9";
  const auto expired = release("expired", {{"a", "expired content"}});
  server_.add_fault(content_path(expired.files[0].sha256), test::HttpFault{.status = 410});
  auto huge = release("huge", {{"a", "x"}});
  // 2^60 bytes, which the no_space error reports back as `needed`.
  huge.files[0].size = 1ULL << 60;
  huge.total_size = 1ULL << 60;
  ASSERT_TRUE(test::set_manifest_signature(huge));
  auto bad_slug = release("Bad", {{"a", "x"}});
  auto escaping = release("escaping", {{"a", "x"}});
  escaping.files[0].path = "../outside";
  ASSERT_TRUE(test::set_manifest_signature(escaping));

  Hostctl host(home_.path());
  // All six requests go out before any answer is read; answers are matched by id, so their order
  // does not matter.
  host.call(1, "install_game", install_args(unsigned_release));
  host.call(2, "install_game", install_args(tampered));
  host.call(3, "install_game", install_args(expired));
  host.call(4, "install_game", install_args(huge));
  host.call(5, "install_game", install_args(bad_slug));
  host.call(6, "install_game", install_args(escaping));
  EXPECT_EQ(host.answer(1)["error"].dump(), R"({"kind":"signature","message":"manifest is not signed"})");
  EXPECT_EQ(host.answer(2)["error"]["kind"], "signature");
  EXPECT_EQ(host.answer(3)["error"].dump(), R"({"kind":"link_expired"})");
  const auto no_space = host.answer(4)["error"];
  EXPECT_EQ(no_space["kind"], "no_space");
  EXPECT_EQ(no_space["needed"], 1ULL << 60);
  EXPECT_EQ(host.answer(5)["error"].dump(), R"({"kind":"other","message":"bad slug"})");
  EXPECT_EQ(host.answer(6)["error"].dump(), R"({"kind":"other","message":"Некорректный путь в манифесте: ../outside"})");

  // The folder exists for the unsigned game, but nothing named .quarvel was written into it.
  EXPECT_TRUE(fs::is_directory(game_dir("nosig")));  // created before the signature check
  EXPECT_FALSE(fs::exists(game_dir("nosig") / ".quarvel"));
  EXPECT_FALSE(fs::exists(game_dir("Bad")));

  // Every registration is gone: the same game can be installed again.
  host.call(7, "install_game", install_args(unsigned_release));
  // The same release fails on its signature again rather than being refused as a duplicate, so the
  // failed install left no registration behind.
  EXPECT_EQ(host.answer(7)["error"]["kind"], "signature");
}

TEST_F(HostctlInstall, ParallelInstallsCancelAndDuplicateRefusal) {
  const auto slow = release("slow", {{"big.bin", test::sample_bytes(200000, 3)}});
  const auto quick = release("quick", {{"q.bin", test::sample_bytes(1000, 4)}});
  Hostctl host(home_.path());
  // 10 KiB/s: the big file takes twenty seconds, the small one a tenth.
  host.call(0, "save_settings", {{"settings", {{"max_mbps", 0.01}}}});
  // save_settings answers null on success.
  EXPECT_EQ(host.answer(0)["ok"], nullptr);
  host.call(1, "install_game", install_args(slow));
  // Waits for slow's first downloading event, so the next requests arrive in the middle of its
  // download.
  ASSERT_TRUE(host.wait([](const std::vector<json>& lines) {
    for (const auto& l : lines) {
      if (l.value("event", "") == "install-progress" && l["payload"]["slug"] == "slow" &&
          l["payload"]["progress"]["phase"] == "downloading") {
        return true;
      }
    }
    return false;
  }));
  // A second install of the same slug is refused at once while the first keeps running.
  host.call(2, "install_game", install_args(slow));
  EXPECT_EQ(host.answer(2)["error"].dump(), R"({"kind":"other","message":"Установка уже идёт"})");
  // A different slug installs alongside and finishes: 1000 bytes at the throttled rate.
  host.call(3, "install_game", install_args(quick));
  EXPECT_EQ(host.answer(3)["ok"]["downloaded_files"], 1);
  EXPECT_FALSE(host.progress("quick").empty());

  host.call(4, "cancel_install", {{"slug", "slow"}});
  EXPECT_EQ(host.answer(4)["ok"], nullptr);
  EXPECT_EQ(host.answer(1)["error"].dump(), R"({"kind":"cancelled"})");
  // quick's answer came before slow's, so the two installs overlapped.
  EXPECT_LT(host.position(3), host.position(1));

  // Cancelling a slug with nothing running still answers null.
  host.call(5, "cancel_install", {{"slug", "slow"}});
  EXPECT_EQ(host.answer(5)["ok"], nullptr);
}

TEST(Hostctl, LibraryCommandsAndRefusalsOverLines) {
  test::TempDir home;
  Hostctl host(home.path());
  // Command names are case-sensitive. An unknown one gets a plain error string that echoes the
  // caller's string id.
  host.send(json{{"id", "a"}, {"cmd", "Install_game"}, {"args", json::object()}});
  host.call(2, "open_game_dir", {{"slug", "missing-game"}});
  host.call(3, "uninstall_game", {{"slug", "missing-game"}});
  host.call(4, "device_id");
  host.call(5, "get_settings");
  host.call(6, "save_settings", {{"settings", {{"concurrency", 2}}}});
  host.close_input();
  EXPECT_EQ(host.wait_exit(), 0);
  const auto lines = host.lines();
  // Six requests give exactly six answer lines; this test sends nothing that emits events.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0].dump(), R"({"error":"Command Install_game not found","id":"a"})");
  // Opening a missing game's folder reports the OS error, and the next check shows the folder is
  // not created.
  EXPECT_EQ(lines[1]["error"].dump(), R"j({"kind":"other","message":"No such file or directory (os error 2)"})j");
  EXPECT_FALSE(fs::exists(home.path() / "data" / "com.quarvel.launcher" / "games" / "missing-game"));
  EXPECT_EQ(lines[2]["ok"], 0);
  // A 36-character id.
  EXPECT_EQ(lines[3]["ok"].get<std::string>().size(), 36u);
  // Read before the save at call 6, so it still reports 6 and not 2.
  EXPECT_EQ(lines[4]["ok"]["concurrency"], 6);
  EXPECT_EQ(lines[5]["ok"], nullptr);
  // The saved file holds the new value as pretty-printed JSON.
  EXPECT_NE(test::read_file(home.path() / "config" / "com.quarvel.launcher" / "settings.json")
                .find("\"concurrency\": 2,"),
            std::string::npos);
}

}  // namespace
}  // namespace quarvel::launcher
