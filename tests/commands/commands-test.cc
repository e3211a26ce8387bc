// The dispatcher and the synchronous commands, in process, on real folders and
// a stand-in Discord socket. Stand-ins: the credential store (the real one is
// tested in tests/platform) and the folder opener (the GIO one is exercised
// through quarvel-hostctl).
#include "core/folder-lock.h"
#include "core/state.h"
#include "launcher/commands/call-text.h"
#include "launcher/commands/command-call.h"
#include "launcher/commands/dispatcher.h"
#include "quarvel/build-config.h"
#include "tests/support/content.h"
#include "tests/support/fake-discord.h"
#include "tests/support/fake-game.h"
#include "tests/support/http-server.h"
#include "tests/support/manifest-signer.h"
#include "tests/support/memory-secrets.h"
#include "tests/support/served-release.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <thread>

namespace quarvel::launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using test::MemorySecrets;

// Records every path it is asked to open, in order. When fail is set it still records the path but
// answers with a fixed system error text, so a test sees both the call and the error passed back.
class RecordingOpener final : public PathOpener {
 public:
  expected<void, std::string> open_path(const std::string& path) override {
    opened.push_back(path);
    if (fail) return unexpected(std::string("No such file or directory (os error 2)"));
    return {};
  }
  std::vector<std::string> opened;
  bool fail = false;
};

// The real pool, but able to hold posted tasks back until the test lets
// them go: a call is then accepted while its task has certainly not started.
class HeldTasks final : public TaskPool {
 public:
  void post(std::function<void()> task) override {
    {
      const std::lock_guard lock(mutex_);
      // While holding, a task goes to held_ and never reaches the pool. mutex_ is released before
      // TaskPool::post, so the pool's lock is never taken inside this one.
      if (holding_) return held_.push_back(std::move(task));
    }
    TaskPool::post(std::move(task));
  }
  void hold() {
    const std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void release() {
    std::vector<std::function<void()>> held;
    {
      const std::lock_guard lock(mutex_);
      holding_ = false;
      // Swapping under the lock and posting after it sends held tasks to the pool in the order
      // they came. A post made after holding_ is cleared goes straight through.
      held.swap(held_);
    }
    for (auto& task : held) TaskPool::post(std::move(task));
  }

 private:
  std::mutex mutex_;
  bool holding_ = false;
  std::vector<std::function<void()>> held_;
};

// Keeps the "game-state" events; every other event goes nowhere.
class GameStates final : public EventEmitter {
 public:
  void emit(std::string_view name, std::string payload) override {
    if (name != "game-state") return;
    const std::lock_guard lock(mutex_);
    payloads_.push_back(json::parse(payload));
  }
  [[nodiscard]] std::vector<json> payloads() const {
    const std::lock_guard lock(mutex_);
    return payloads_;
  }
  // Whether every game started has been seen to exit.
  [[nodiscard]] bool all_ended() const {
    const std::lock_guard lock(mutex_);
    std::ptrdiff_t open = 0;
    // A payload with running true counts one start and any other counts one exit. Two starts and
    // one exit leave open at 1, so this is false until the second exit arrives; with no events at
    // all it is true.
    for (const auto& payload : payloads_) open += payload["running"] == true ? 1 : -1;
    return open == 0;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<json> payloads_;
};

// A point where a thread of the host stops, the first time it gets there,
// until the test lets it go; shared with the thread, which may outlive a
// failed test's look at it.
class Stop {
 public:
  // On the host's thread.
  void arrive() {
    // exchange lets only the first arrival stop; every later call returns at once.
    if (arrived_.exchange(true)) return;
    reached_.set_value();
    // Blocks the host's thread until release sets the promise.
    go_.wait();
  }
  // Waits at most test::kHangGuard, so a host thread that never arrives fails the test instead of
  // hanging it.
  [[nodiscard]] bool reached() { return reached_future_.wait_for(test::kHangGuard) == std::future_status::ready; }
  void release() {
    // A promise can be set only once, so released_ lets both the test and the destructor call
    // release.
    if (!released_.exchange(true)) let_go_.set_value();
  }
  // Frees a host thread still stopped here when a test ends early.
  ~Stop() { release(); }

 private:
  std::atomic<bool> arrived_{false};
  std::atomic<bool> released_{false};
  std::promise<void> reached_;
  std::future<void> reached_future_ = reached_.get_future();
  std::promise<void> let_go_;
  std::shared_future<void> go_ = let_go_.get_future().share();
};

class Commands : public ::testing::Test {
 protected:
  // Builds the App over config and data folders under a fresh temporary home, with the recording
  // opener, in-memory secrets, the holding pool and the game-state sink. AppState is added only by
  // register_state, so tests can call commands before it exists.
  Commands() {
    App::Services services;
    services.dirs = AppDirs{home_.path() / "config", home_.path() / "data"};
    services.events = &events_;
    services.opener = &opener_;
    services.secrets = &secrets_;
    services.tasks = &tasks_;
    // A launch asks for the identifier after it has claimed its game and
    // before it starts it.
    services.device_id = [this] {
      // The pointer is copied first, so a test may set device_id_stop_ at any time; while it is
      // null the identifier comes back at once.
      if (const auto stop = device_id_stop_) stop->arrive();
      return std::string("dev-0123456789abcdef0123456789abcdef");
    };
    app_ = std::make_unique<App>(std::move(services));
  }
  ~Commands() override {
    // Lets a host thread stopped in device_id go and clears the folder-lock pause hook before
    // waiting for the games to end.
    if (device_id_stop_) device_id_stop_->release();
    core::set_folder_lock_pause({});
    // Game watchers report to `events_`: let every game started end first.
    EXPECT_TRUE(test::wait_for([this] { return events_.all_ended(); }));
  }

  // The Discord worker's socket folder is the temporary home, where discord_ listens. http may be
  // null for tests that never download.
  void register_state(Settings settings = default_settings(), std::shared_ptr<core::HttpClient> http = nullptr) {
    DiscordOptions discord;
    discord.client_id = "1";
    discord.socket_dir = home_.path();
    state_ = std::make_shared<AppState>(spawn_discord_worker(discord), std::move(http), std::move(settings));
    app_->manage(state_);
  }

  // Dispatches a call whose answer comes later.
  std::future<CommandAnswer> start_call(std::string_view name, const json& args) {
    // The promise is held by a shared_ptr because the answer callback may run on a pool thread
    // after this returns.
    auto answer = std::make_shared<std::promise<CommandAnswer>>();
    auto future = answer->get_future();
    EXPECT_TRUE(dispatch_command(*app_, name, CommandPayload{args},
                                 [answer](CommandAnswer a) { answer->set_value(std::move(a)); }));
    return future;
  }

  CommandAnswer call(std::string_view name, CommandPayload payload) {
    std::promise<CommandAnswer> answer;
    auto future = answer.get_future();
    const bool handled = dispatch_command(*app_, name, std::move(payload),
                                          [&answer](CommandAnswer a) { answer.set_value(std::move(a)); });
    // A name the dispatcher does not handle becomes a refusal with the text "unknown", which the
    // refusal table compares against.
    if (!handled) return CommandAnswer{false, "unknown"};
    // The answer may come from a pool thread, so the wait is bounded by the hang guard.
    EXPECT_EQ(future.wait_for(test::kHangGuard), std::future_status::ready);
    return future.get();
  }
  CommandAnswer call(std::string_view name, std::string_view args = "{}") {
    // Text arguments are parsed here, so a malformed literal throws in the test itself and never
    // reaches the dispatcher.
    return call(name, CommandPayload{json::parse(args)});
  }

  // SET_ACTIVITY bodies that reached the Discord stand-in, in order.
  std::vector<std::string> activities(std::size_t count) {
    // Waits until the first connection has at least count + 1 frames, then keeps the SET_ACTIVITY
    // bodies from all frames in order.
    EXPECT_TRUE(discord_.wait([count](const std::vector<test::DiscordConnection>& c) {
      return !c.empty() && c[0].frames.size() >= count + 1;
    }));
    std::vector<std::string> bodies;
    for (const auto& frame : discord_.frames()) {
      if (frame.body.find("SET_ACTIVITY") != std::string::npos) bodies.push_back(frame.body);
    }
    return bodies;
  }

  // home_ comes first so its path exists for discord_. events_, opener_, secrets_ and tasks_ are
  // declared before app_, whose constructor takes their addresses.
  test::TempDir home_;
  test::FakeDiscord discord_{home_.path(), 0};
  GameStates events_;
  std::shared_ptr<Stop> device_id_stop_;
  RecordingOpener opener_;
  MemorySecrets secrets_;
  HeldTasks tasks_;
  std::unique_ptr<App> app_;
  std::shared_ptr<AppState> state_;
};

// The JSON string form of s, quotes and escapes included: the shape of a text refusal.
std::string text(std::string_view s) { return json(std::string(s)).dump(); }

TEST_F(Commands, RefusalsOfTheDispatcher) {
  register_state();
  // A manifest with the fields the reader needs, so each refusal below comes from the argument
  // under test.
  const json manifest = {{"game", "g"},       {"branch", "main"},      {"build_id", "1"}, {"version", "1"},
                         {"executable", "x"}, {"args", json::array()}, {"total_size", 0}, {"files", json::array()}};
  // Arguments as the shells hand them over, as text, with `deep` nested too deep.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  // Passes the arguments as raw text, so the 600-level nesting meets the dispatcher's own bounded
  // parser.
  const auto args_text = [](const std::string& args) { return CommandPayload{CommandPayload::Text{args}}; };
  struct Case {
    std::string_view name;
    CommandPayload payload;
    std::string rejection;
  };
  // Names match exactly, case and trailing space included. A missing key, a wrong type, a bytes
  // payload or a too-deep value each give a refusal naming the command and the argument. A
  // top-level array, even a too-deep one, reads as missing the key.
  const Case cases[] = {
      {"APP_INFO", {}, "unknown"},
      {"app_inf", {}, "unknown"},
      {"app_info ", {}, "unknown"},
      {"secret_set", {json{{"key", "k"}}}, text("command secret_set missing required key value")},
      {"secret_set",
       {json{{"key", 5}, {"value", "v"}}},
       text("invalid args `key` for command `secret_set`: invalid type: integer `5`, expected a string")},
      {"secret_get",
       {CommandPayload::Bytes{"raw"}},
       text("command secret_get expected a value for key key but the IPC call used a bytes payload")},
      {"secret_delete",
       {json{{"key", nullptr}}},
       text("invalid args `key` for command `secret_delete`: invalid type: null, expected a string")},
      {"uninstall_game", {json::array({"g"})}, text("command uninstall_game missing required key slug")},
      {"save_settings", {json::object()}, text("command save_settings missing required key settings")},
      {"save_settings",
       {json{{"settings", {{"max_mbps", "5"}}}}},
       text(R"(invalid args `settings` for command `save_settings`: invalid type: string "5", expected f64)")},
      {"save_settings",
       {json{{"settings", 1}}},
       text(
           "invalid args `settings` for command `save_settings`: invalid type: integer `1`, expected struct Settings")},
      {"discord_activity", {json{{"details", "d"}}}, text("command discord_activity missing required key status")},
      {"launch_game", {json{{"args", 5}}}, ""},
      {"install_game", {json{{"manifest", manifest}}}, text("command install_game missing required key verify")},
      {"install_game",
       {json{{"manifest", manifest}, {"publicKey", 5}, {"verify", true}}},
       text("invalid args `publicKey` for command `install_game`: invalid type: integer `5`, expected a string")},
      {"install_game",
       {json{{"manifest", manifest}, {"verify", "yes"}}},
       text(R"(invalid args `verify` for command `install_game`: invalid type: string "yes", expected a boolean)")},
      {"secret_set", args_text(R"({"key":"k","value":{"v":)" + deep + "}}"),
       text("invalid args `value` for command `secret_set`: recursion limit exceeded")},
      {"secret_get", args_text(deep), text("command secret_get missing required key key")},
      {"install_game",
       args_text(R"({"manifest":)" + manifest.dump() + R"(,"publicKey":)" + deep + R"(,"verify":true})"),
       text("invalid args `publicKey` for command `install_game`: recursion limit exceeded")},
      {"install_game", args_text(R"({"manifest":{"files":)" + deep + R"(},"verify":true})"),
       text("invalid args `manifest` for command `install_game`: recursion limit exceeded")},
      {"install_game", args_text(R"({"verify":true,"manifest":{"game":"g"}})"),
       text("invalid args `manifest` for command `install_game`: missing field `branch`")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = call(c.name, c.payload);
    EXPECT_FALSE(answer.ok);
    // For launch_game the empty expected text means only the prefix naming `args` is checked.
    if (!c.rejection.empty()) EXPECT_EQ(answer.json, c.rejection);
    else
      EXPECT_TRUE(
          json::parse(answer.json).get<std::string>().starts_with("invalid args `args` for command `launch_game`: "));
  }
  // No refusal may have stored a secret, changed or saved settings, or registered an install flag.
  EXPECT_TRUE(secrets_.entries.empty());
  EXPECT_EQ(*state_->settings.lock(), default_settings());
  EXPECT_FALSE(fs::exists(home_.path() / "config"));
  EXPECT_TRUE(state_->installs.lock()->flags.empty());
}

// A command answers once: whatever it does with the call after its first
// answer reaches nobody.
TEST_F(Commands, ACallIsAnsweredOnlyByItsFirstAnswer) {
  using Answer = std::function<void(Call&)>;
  // Each answer kind is tried first, then all three again on the same call. Only the first reaches
  // the sender, and a text rejection is sent as a JSON string.
  const std::vector<std::pair<Answer, std::string>> answers = {
      {[](Call& call) { call.resolve("1"); }, "1"},
      {[](Call& call) { call.reject_text("no"); }, "\"no\""},
      {[](Call& call) { call.reject(LauncherError::other("bad")); }, R"({"kind":"other","message":"bad"})"},
  };
  for (const auto& [first, first_json] : answers) {
    SCOPED_TRACE(first_json);
    std::vector<std::string> sent;
    // The Call is built directly rather than dispatched, so only its own answer-once rule is under
    // test.
    Call call(*app_, "app_info", CommandPayload{}, [&sent](CommandAnswer a) { sent.push_back(a.json); });
    first(call);
    for (const auto& answer : answers) answer.first(call);
    EXPECT_EQ(sent, std::vector<std::string>{first_json});
  }
}

TEST_F(Commands, StateBeforeRegistrationIsRefusedNamingTheCommand) {
  for (const auto* name : {"get_settings", "running_games", "install_game", "discord_activity"}) {
    const auto answer = call(name);
    ASSERT_FALSE(answer.ok);
    const auto message = json::parse(answer.json).get<std::string>();
    EXPECT_NE(message.find("`state`"), std::string::npos) << message;
    EXPECT_NE(message.find(std::string("`") + name + "`"), std::string::npos) << message;
  }
  // app_info and device_id need no registered state, so they succeed before register_state.
  EXPECT_TRUE(call("app_info").ok);
  EXPECT_TRUE(call("device_id").ok);
}

TEST_F(Commands, AnswersWithoutNamedArgumentsIgnoreThePayload) {
  register_state();
  // Commands without named arguments ignore a bytes payload, arguments of another shape, and even
  // an array for get_settings.
  const CommandPayload odd{CommandPayload::Bytes{"x"}};
  // The expected text fixes the member order: version, os, arch, pinned_key.
  EXPECT_EQ(call("app_info", odd).json,
            std::string(R"({"version":")") + build::kVersion + R"(","os":"linux","arch":"x86_64","pinned_key":true})");
  EXPECT_EQ(call("device_id", R"({"x":1})").json, R"("dev-0123456789abcdef0123456789abcdef")");
  EXPECT_EQ(call("running_games", odd).json, "[]");
  EXPECT_TRUE(call("get_settings", R"([1,2])").ok);
}

TEST_F(Commands, SecretsRoundTripThroughTheStore) {
  register_state();
  EXPECT_EQ(call("secret_get", R"({"key":"refresh_token"})").json, "null");
  EXPECT_EQ(call("secret_set", R"({"key":"refresh_token","value":"a\"b"})").json, "null");
  EXPECT_EQ(call("secret_get", R"({"key":"refresh_token"})").json, R"("a\"b")");
  EXPECT_EQ(call("secret_delete", R"({"key":"refresh_token"})").json, "null");
  // Deleting a key that is already gone also answers null.
  EXPECT_EQ(call("secret_delete", R"({"key":"refresh_token"})").json, "null");
  // A key one character over 513 is refused with the store's own limit message, passed back as
  // text.
  const auto refused = call("secret_set", CommandPayload{json{{"key", std::string(514, 'k')}, {"value", "v"}}});
  EXPECT_EQ(refused.json, text("Attribute 'user' is longer than platform limit of 513 chars"));
}

TEST_F(Commands, SettingsAreReplacedWholeAndSavedToTheFile) {
  register_state();
  // The default library is <data home>/<identifier>/games under the fixture's data folder.
  const std::string games = (home_.path() / "data" / build::kAppIdentifier / "games").string();
  // get_settings adds effective_library_dir to the stored fields and writes the members in name
  // order, with library_dir null while it is unset.
  EXPECT_EQ(
      call("get_settings").json,
      R"({"api_url":")" + std::string(build::kDefaultApiUrl) +
          R"(","branches":{},"close_to_tray":true,"concurrency":6,"discord_rpc":true,"effective_library_dir":")" +
          games +
          R"(","library_dir":null,"max_mbps":null,"notifications":true,"starfield":true,"start_minimized":false})");

  // The object is read by member name. concurrency 0 is kept as given, the unknown member is
  // dropped, and branches come back sorted by key because they are held in a std::map.
  EXPECT_EQ(call("save_settings", R"({"settings":{"concurrency":0,"library_dir":"/lib x","max_mbps":2.5,
      "branches":{"b":"2","a":"1"},"unknown":1}})")
                .json,
            "null");
  EXPECT_EQ(call("get_settings").json,
            R"({"api_url":")" + std::string(build::kDefaultApiUrl) +
                R"(","branches":{"a":"1","b":"2"},"close_to_tray":true,"concurrency":0,"discord_rpc":true,)"
                R"("effective_library_dir":"/lib x","library_dir":"/lib x","max_mbps":2.5,"notifications":true,)"
                R"("starfield":true,"start_minimized":false})");
  // The saved file reloads equal to the settings in memory.
  EXPECT_EQ(load_settings(app_->dirs()), *state_->settings.lock());

  // The array form fills fields in declared order, so one element sets only api_url and every
  // other field returns to its default. A save replaces the whole settings rather than merging
  // them.
  EXPECT_EQ(call("save_settings", R"({"settings":["https://x"]})").json, "null");
  Settings expected = default_settings();
  expected.api_url = "https://x";
  EXPECT_EQ(*state_->settings.lock(), expected);
  EXPECT_EQ(load_settings(app_->dirs()), expected);
}

TEST_F(Commands, SaveRefusesARelativeOrRootLibraryAndANonHttpAddress) {
  register_state();
  const auto refusal = [](std::string_view value, std::string_view expected) {
    return text("invalid args `settings` for command `save_settings`: invalid value: string " +
                json(std::string(value)).dump() + ", expected " + std::string(expected));
  };
  const std::string library = "an absolute folder path other than the root for library_dir";
  const std::string address = "an http or https address for api_url";
  // Refused: relative paths, a leading space, the root however it is spelled ("//" and "/games/.."
  // reach it), an embedded NUL, schemes other than http, a bare host, a scheme with no host and an
  // empty address.
  const std::pair<json, std::string> refused[] = {
      {{{"library_dir", "games"}}, refusal("games", library)},
      {{{"library_dir", "./games"}}, refusal("./games", library)},
      {{{"library_dir", "~/games"}}, refusal("~/games", library)},
      {{{"library_dir", " /games"}}, refusal(" /games", library)},
      {{{"library_dir", "/"}}, refusal("/", library)},
      {{{"library_dir", "//"}}, refusal("//", library)},
      {{{"library_dir", "/games/.."}}, refusal("/games/..", library)},
      {{{"library_dir", std::string("/\0/games", 8)}}, refusal(std::string("/\0/games", 8), library)},
      {{{"api_url", "javascript:alert(1)"}}, refusal("javascript:alert(1)", address)},
      {{{"api_url", "file:///etc/passwd"}}, refusal("file:///etc/passwd", address)},
      {{{"api_url", "ftp://api.quarvel.com"}}, refusal("ftp://api.quarvel.com", address)},
      {{{"api_url", "api.quarvel.com"}}, refusal("api.quarvel.com", address)},
      {{{"api_url", "https://"}}, refusal("https://", address)},
      {{{"api_url", ""}}, refusal("", address)},
  };
  for (const auto& [settings, rejection] : refused) {
    SCOPED_TRACE(settings.dump());
    EXPECT_EQ(call("save_settings", CommandPayload{json{{"settings", settings}}}).json, rejection);
  }
  // No refused save reached the state or created the configuration folder.
  EXPECT_EQ(*state_->settings.lock(), default_settings());
  EXPECT_FALSE(fs::exists(home_.path() / "config"));

  // Accepted: an http address with a port, an upper-case HTTPS scheme, a path with ".." that does
  // not end at the root, and an empty or null library_dir, both meaning the default.
  const json accepted[] = {
      {{"library_dir", "/mnt/games"}, {"api_url", "http://127.0.0.1:8000"}},
      {{"library_dir", "/mnt/../games/"}, {"api_url", "HTTPS://api.quarvel.com/v1"}},
      {{"library_dir", ""}},
      {{"library_dir", nullptr}},
  };
  for (const auto& settings : accepted) {
    SCOPED_TRACE(settings.dump());
    EXPECT_EQ(call("save_settings", CommandPayload{json{{"settings", settings}}}).json, "null");
  }
}

TEST_F(Commands, FailedSaveKeepsTheSettingsAndThePresence) {
  register_state();
  // A plain file named config occupies the place of the folder, so writing settings.json fails
  // with ENOTDIR.
  home_.write("config", "a file where the configuration folder belongs");
  const auto before = call("get_settings").json;
  EXPECT_EQ(call("save_settings", R"({"settings":{"discord_rpc":false,"concurrency":2}})").json,
            text("Not a directory (os error 20)"));
  EXPECT_EQ(call("get_settings").json, before);
  // Discord still gets activities: the switch did not happen.
  EXPECT_EQ(call("discord_activity", R"({"details":"marker","status":""})").json, "null");
  const auto bodies = activities(1);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_NE(bodies[0].find(R"("details":"marker")"), std::string::npos);
}

TEST_F(Commands, PresenceFollowsTheDiscordSwitch) {
  register_state();
  // Unchanged: nothing; off: one clear; activity while off: nothing; on: idle.
  EXPECT_EQ(call("save_settings", R"({"settings":{"concurrency":3}})").json, "null");
  EXPECT_EQ(call("discord_activity", R"({"details":"Ж \"q\"","status":""})").json, "null");
  EXPECT_EQ(call("save_settings", R"({"settings":{"discord_rpc":false}})").json, "null");
  EXPECT_EQ(call("discord_activity", R"({"details":"hidden","status":"x"})").json, "null");
  // A second save that keeps discord_rpc false sends nothing more.
  EXPECT_EQ(call("save_settings", R"({"settings":{"discord_rpc":false,"starfield":false}})").json, "null");
  // The empty object resets every field, discord_rpc back to true, which sends the idle presence.
  EXPECT_EQ(call("save_settings", R"({"settings":{}})").json, "null");
  const auto bodies = activities(3);
  ASSERT_EQ(bodies.size(), 3u);
  // Details keep their escaped quotes and Cyrillic, and the empty status is sent as state.
  EXPECT_NE(bodies[0].find(R"("details":"Ж \"q\"","state":"")"), std::string::npos) << bodies[0];
  EXPECT_NE(bodies[1].find(R"("activity":null)"), std::string::npos) << bodies[1];
  EXPECT_NE(bodies[2].find(R"("details":"В лаунчере","state":"Quarvel")"), std::string::npos) << bodies[2];
}

class Library : public Commands {
 protected:
  // Points library_dir at a folder under the temporary home that does not exist yet, so a test
  // starts with no library.
  Library() {
    Settings settings = default_settings();
    settings.library_dir = library_.string();
    register_state(settings);
  }

  // Writes each file under library_/dir and a state record listing it with its size and a fixed
  // 64-character hash. dir and game may differ, and the listing reports the record's game as the
  // slug.
  void install(const std::string& dir, const std::string& game, std::map<std::string, std::string> files,
               bool complete = true) {
    core::InstallState record;
    record.game = game;
    record.branch = "main";
    record.build_id = "b7";
    record.version = "1.2";
    record.executable = "run";
    record.complete = complete;
    for (const auto& [path, content] : files) {
      const fs::path file = library_ / dir / path;
      fs::create_directories(file.parent_path());
      std::ofstream(file) << content;
      record.files[path] = core::LocalFile{content.size(), std::string(64, 'a'), 0};
    }
    ASSERT_TRUE(core::save_install_state(library_ / dir, record));
  }

  fs::path library_ = home_.path() / "lib";
};

TEST_F(Library, InstalledGamesListsReadableRecordsOnly) {
  EXPECT_EQ(call("installed_games").json, "[]");  // no library folder yet
  install("alpha", "alpha", {{"a.bin", "12345"}, {"d/b.bin", "xyz"}});
  install("renamed", "beta", {}, false);
  fs::create_directories(library_ / "no-record" / ".quarvel");
  install("damaged", "damaged", {});
  std::ofstream(library_ / "damaged" / ".quarvel" / "state.json") << "{";
  std::ofstream(library_ / "plain-file") << "x";

  // ordered_json keeps each entry's member order, so the dumps below check the order too. Only
  // alpha and beta are listed; the folder without a record, the damaged record and the plain file
  // are left out.
  const auto listed = nlohmann::ordered_json::parse(call("installed_games").json);
  ASSERT_EQ(listed.size(), 2u);
  std::map<std::string, std::string> by_slug;
  for (const auto& game : listed) by_slug[game["slug"].get<std::string>()] = game.dump();
  // size is the two files' sizes added: 5 + 3 = 8.
  EXPECT_EQ(by_slug["alpha"], R"({"slug":"alpha","branch":"main","version":"1.2","build_id":"b7","dir":")" +
                                  (library_ / "alpha").string() + R"(","complete":true,"size":8})");
  EXPECT_EQ(by_slug["beta"], R"({"slug":"beta","branch":"main","version":"1.2","build_id":"b7","dir":")" +
                                 (library_ / "renamed").string() + R"(","complete":false,"size":0})");
}

TEST_F(Library, UninstallRefusesRunningGamesAndBadSlugs) {
  install("alpha", "alpha", {{"a.bin", "12345"}, {"d/b.bin", "xyz"}});
  // An entry with a process id in the running map makes uninstall answer already_running and keep
  // the files.
  state_->running->lock()->emplace("alpha", 4242);
  EXPECT_EQ(call("uninstall_game", R"({"slug":"alpha"})").json, R"({"kind":"already_running"})");
  EXPECT_TRUE(fs::exists(library_ / "alpha" / "a.bin"));
  EXPECT_EQ(call("running_games").json, R"(["alpha"])");
  state_->running->lock()->clear();

  // Slugs are case-sensitive: "Alpha" is a bad slug, not another way of naming alpha.
  EXPECT_EQ(call("uninstall_game", R"({"slug":"Alpha"})").json, R"({"kind":"other","message":"bad slug"})");
  // Answers 2 for alpha's two files. Another uninstall of alpha, and one of a valid slug with no
  // folder, answer 0.
  EXPECT_EQ(call("uninstall_game", R"({"slug":"alpha"})").json, "2");
  EXPECT_FALSE(fs::exists(library_ / "alpha"));
  EXPECT_EQ(call("uninstall_game", R"({"slug":"alpha"})").json, "0");
  EXPECT_EQ(call("uninstall_game", R"({"slug":"-"})").json, "0");
}

TEST_F(Library, SlugRuleGuardsEveryGameFolder) {
  // Each slug breaks the rule for open_game_dir and uninstall_game alike, and the opener is never
  // called for one. "a-9" shows that lower-case letters, digits and hyphens pass.
  for (const auto* slug : {"", "A", "a_b", "a.b", "a/b", "a b", "игра", ".."}) {
    SCOPED_TRACE(slug);
    const CommandPayload payload{json{{"slug", slug}}};
    EXPECT_EQ(call("open_game_dir", payload).json, R"({"kind":"other","message":"bad slug"})");
    EXPECT_EQ(call("uninstall_game", payload).json, R"({"kind":"other","message":"bad slug"})");
  }
  EXPECT_TRUE(opener_.opened.empty());
  EXPECT_EQ(call("open_game_dir", R"({"slug":"a-9"})").json, "null");
  EXPECT_EQ(opener_.opened, std::vector<std::string>{(library_ / "a-9").string()});
  // With fail set, the opener's error text comes back as an other error.
  opener_.fail = true;
  EXPECT_EQ(call("open_game_dir", R"({"slug":"a-9"})").json,
            R"j({"kind":"other","message":"No such file or directory (os error 2)"})j");
}

TEST_F(Library, CancelOnlyTouchesARegisteredInstall) {
  // A flag registered by hand stands for an install under way. Cancelling another slug leaves it
  // alone, and cancelling alpha twice sets it and still answers null.
  const auto flag = std::make_shared<std::atomic<bool>>(false);
  state_->installs.lock()->flags.emplace("alpha", flag);
  EXPECT_EQ(call("cancel_install", R"({"slug":"beta"})").json, "null");
  EXPECT_FALSE(flag->load());
  EXPECT_EQ(call("cancel_install", R"({"slug":"alpha"})").json, "null");
  EXPECT_EQ(call("cancel_install", R"({"slug":"alpha"})").json, "null");
  EXPECT_TRUE(flag->load());
}

class InstallCalls : public Commands {
 protected:
  // The http client is a real one, so install_game can run its task. If building it fails, the
  // state gets null and the expectation reports the failure.
  InstallCalls() {
    Settings settings = default_settings();
    settings.library_dir = (home_.path() / "lib").string();
    auto http = core::build_http_client("QuarvelLauncher/1.0.0");
    EXPECT_TRUE(http.has_value());
    register_state(settings, http ? http.value() : nullptr);
  }

  // install_game of a signed release without files: it installs at once
  // unless it is cancelled.
  std::future<CommandAnswer> install(const std::string& slug) {
    core::Manifest m;
    m.game = slug;
    m.branch = "main";
    m.build_id = "1";
    m.version = "1.0";
    m.executable = "run";
    // The signature is set before the manifest is turned into JSON, so the call carries a signed
    // release.
    EXPECT_TRUE(test::set_manifest_signature(m).has_value());
    return start_call("install_game", {{"manifest", test::manifest_json(m)}, {"verify", false}});
  }

  static std::string answer_of(std::future<CommandAnswer>& pending) {
    // Two minutes bounds each wait, so a lost answer fails the test instead of hanging it.
    EXPECT_EQ(pending.wait_for(std::chrono::minutes(2)), std::future_status::ready);
    return pending.get().json;
  }
};

// The answer of an install that had nothing to download, remove or repair.
constexpr std::string_view kInstalledNothing =
    R"({"downloaded_files":0,"downloaded_bytes":0,"removed_files":0,"repaired":[]})";

// A cancel can come between the moment install_game is accepted and the
// moment its task starts: it ends that install all the same, and only that
// one.
TEST_F(InstallCalls, ACancelBeforeTheInstallStartedStillEndsIt) {
  // While tasks are held, every install below is accepted but none has begun when the cancels
  // arrive.
  tasks_.hold();
  auto alpha = install("alpha");
  auto gamma = install("gamma");
  EXPECT_EQ(call("cancel_install", R"({"slug":"alpha"})").json, "null");
  EXPECT_EQ(call("cancel_install", R"({"slug":"beta"})").json, "null");
  auto beta = install("beta");  // accepted after its cancel
  tasks_.release();

  EXPECT_EQ(answer_of(alpha), R"({"kind":"cancelled"})");
  EXPECT_EQ(answer_of(gamma), kInstalledNothing);
  EXPECT_EQ(answer_of(beta), kInstalledNothing);
  {
    // After all three have run, no cancel flag, waiting count or early cancel remains.
    const auto installs = state_->installs.lock();
    EXPECT_TRUE(installs->flags.empty());
    EXPECT_EQ(installs->waiting, 0u);
    EXPECT_TRUE(installs->early_cancels.empty()) << "nothing is kept once every accepted call has started";
  }
  // A new install of alpha completes: the early cancel was used up by the first one.
  auto again = install("alpha");
  EXPECT_EQ(answer_of(again), kInstalledNothing);

  // With nothing accepted and waiting, a cancel leaves nothing behind.
  EXPECT_EQ(call("cancel_install", R"({"slug":"delta"})").json, "null");
  EXPECT_TRUE(state_->installs.lock()->early_cancels.empty());
}

// The usual case: the only install accepted is cancelled before its task
// starts, with no later call accepted beside it.
TEST_F(InstallCalls, ACancelBeforeTheOnlyAcceptedInstallStartedEndsIt) {
  tasks_.hold();
  auto alpha = install("alpha");
  EXPECT_EQ(call("cancel_install", R"({"slug":"alpha"})").json, "null");
  tasks_.release();
  EXPECT_EQ(answer_of(alpha), R"({"kind":"cancelled"})");
  // The cancelled install leaves no state record in the game's folder.
  EXPECT_FALSE(fs::exists(home_.path() / "lib" / "alpha" / ".quarvel" / "state.json"));
}

// An update of an installed game (the game stand-in) and its launch, in one
// process: whichever comes first, the other is refused.
class InstallAndLaunch : public InstallCalls {
 protected:
  fs::path game_dir(const std::string& slug) const { return home_.path() / "lib" / slug; }

  // The game stand-in, installed as `slug`: it fetches its hand-off and ends.
  void install_game(const std::string& slug) const {
    // --out points at <home>/<slug>.json.
    test::install_fake_game(game_dir(slug), {"--out", (home_.path() / (slug + ".json")).string()});
  }

  // install_game of a release of `slug` with one new file, whose download
  // the server holds (headers sent, then nothing) until the install is
  // cancelled.
  std::future<CommandAnswer> update(const std::string& slug, unsigned seed) {
    const auto m = test::served_release(server_, slug, {{"data/new.pak", test::sample_bytes(5000, seed)}});
    // The fault is keyed by the content path of the file's hash, so only that download pauses.
    server_.add_fault(test::content_path(m.files[0].sha256),
                      test::HttpFault{.pause_after = 0, .pause = std::chrono::minutes(10)});
    return start_call("install_game", {{"manifest", test::manifest_json(m)}, {"verify", false}});
  }

  static CommandPayload launch_args(const std::string& slug) {
    // launch_game takes its arguments nested under "args".
    return CommandPayload{
        json{{"args", {{"slug", slug}, {"title", "T"}, {"ticket", "tk"}, {"api_url", "https://api.test"}}}}};
  }

  std::string running_games() { return call("running_games").json; }

  // The answer of an install of `slug` that is to be refused at once. One
  // let through would wait at its download (the server has had more than
  // `requests` requests): the cancel ends it there, and it answers so.
  std::string refusal_of(std::future<CommandAnswer>& pending, const std::string& slug, std::size_t requests) {
    // Waits for an answer or for a new request at the server, whichever comes first, before
    // cancelling.
    EXPECT_TRUE(test::wait_for([&] {
      return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
             server_.requests().size() > requests;
    }));
    EXPECT_EQ(call("cancel_install", CommandPayload{json{{"slug", slug}}}).json, "null");
    // For a refused install the cancel changes nothing, and the earlier refusal is returned. One
    // let through answers cancelled instead, which fails the comparison.
    return answer_of(pending);
  }

  test::HttpServer server_;
};

// A launch refused because of an install gets kind other with this message, not already_running.
constexpr std::string_view kInstallUnderWay = R"({"kind":"other","message":"Установка уже идёт"})";
constexpr std::string_view kAlreadyRunning = R"({"kind":"already_running"})";

// A launch while this process installs the game answers as one while
// another process installs it, whatever the record says by then: still
// complete before the install holds the folder, marked incomplete or not
// there at all once it downloads.
TEST_F(InstallAndLaunch, ALaunchDuringThisProcesssInstallOfTheGameIsRefused) {
  struct Case {
    const char* name;
    bool installed_before;
    bool stop_before_the_folder;  // else at the first download
  };
  // Three moments: an update before it holds the folder, with the record still complete; an update
  // downloading; and a first install downloading.
  const Case cases[] = {
      {"update, before it holds the folder", true, true},
      {"update, downloading", true, false},
      {"first install, downloading", false, false},
  };
  unsigned seed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own slug and seed, so the files and faults of earlier cases do not
    // overlap.
    const std::string slug = "game-" + std::to_string(++seed);
    if (c.installed_before) install_game(slug);
    const auto stop = std::make_shared<Stop>();
    // The folder-lock pause hook calls arrive, so the install stops just before it takes the
    // folder lock.
    if (c.stop_before_the_folder) core::set_folder_lock_pause([stop](const fs::path&) { stop->arrive(); });
    // The count is read before the call, so a new request shows that the download began.
    const auto requests = server_.requests().size();
    auto pending = update(slug, seed);
    if (c.stop_before_the_folder) {
      ASSERT_TRUE(stop->reached());
      ASSERT_TRUE(core::load_install_state(game_dir(slug))->complete) << "the record still says complete";
    } else {
      ASSERT_TRUE(test::wait_for([&] { return server_.requests().size() > requests; }));
    }

    EXPECT_EQ(call("launch_game", launch_args(slug)).json, kInstallUnderWay);
    EXPECT_EQ(running_games(), "[]");
    stop->release();
    core::set_folder_lock_pause({});
    // With the stop released and the hook removed, the cancel ends the install at its paused
    // download.
    EXPECT_EQ(call("cancel_install", CommandPayload{json{{"slug", slug}}}).json, "null");
    EXPECT_EQ(answer_of(pending), R"({"kind":"cancelled"})");
  }
  EXPECT_TRUE(events_.payloads().empty()) << "no game was started";
  // The refused launches leave no claim in launching.
  EXPECT_TRUE(state_->installs.lock()->launching.empty());
}

// An install of the game while this process launches it is refused as for a
// running game: when the launch has claimed the game and not yet started it,
// and when the game is found running once the install holds the folder.
TEST_F(InstallAndLaunch, AnInstallDuringThisProcesssLaunchOfTheGameIsRefused) {
  install_game("star");
  // The record is read before the refused updates, to compare with it after them.
  const auto record = core::load_install_state(game_dir("star"));

  // The launch stops after its claim, before it starts the game.
  device_id_stop_ = std::make_shared<Stop>();
  // The launch runs on its own thread because it blocks in device_id until it is released.
  auto launched = std::async(std::launch::async, [this] { return call("launch_game", launch_args("star")); });
  ASSERT_TRUE(device_id_stop_->reached());
  // The request count lets refusal_of tell whether the install got as far as a download.
  const auto before = server_.requests().size();
  auto refused = update("star", 1);
  EXPECT_EQ(refusal_of(refused, "star", before), kAlreadyRunning);
  device_id_stop_->release();
  EXPECT_EQ(launched.get().json, "null");
  // The launch answers null, and the game stays listed as running until its process ends and
  // all_ended turns true.
  EXPECT_EQ(running_games(), R"(["star"])");
  EXPECT_TRUE(state_->installs.lock()->launching.empty());
  ASSERT_TRUE(test::wait_for([this] { return events_.all_ended(); }));
  EXPECT_EQ(running_games(), "[]");

  // The install has registered and stops before it holds the folder. A
  // launch that claimed the game before the registration and had started it
  // by now (after the install's first look at the running games) leaves it
  // in the running map, as the test puts it there; no launch can get there
  // in a test while the install waits registered, the registration keeps
  // it out.
  const auto stop = std::make_shared<Stop>();
  core::set_folder_lock_pause([stop](const fs::path&) { stop->arrive(); });
  const auto requests = server_.requests().size();
  auto late = update("star", 2);
  ASSERT_TRUE(stop->reached());
  state_->running->lock()->emplace("star", 4242);
  stop->release();
  EXPECT_EQ(refusal_of(late, "star", requests), kAlreadyRunning);
  // The check made once the folder is held refuses before any write or download.
  EXPECT_EQ(core::load_install_state(game_dir("star")), record) << "the record is untouched";
  EXPECT_EQ(server_.requests().size(), requests) << "nothing was downloaded";
  EXPECT_TRUE(state_->installs.lock()->flags.empty());
  state_->running->lock()->clear();
}

// A thread that throws while holding the lock leaves it broken. The next lock ends the process
// with code 101 and a message naming `value`.
TEST(GuardedLock, AHolderStoppedByAFaultBreaksTheLock) {
  Guarded<int> value("value", 1);
  std::thread holder([&value] {
    try {
      const auto held = value.lock();
      throw std::runtime_error("fault while holding the lock");
    } catch (const std::runtime_error&) {
    }
  });
  holder.join();
  // EXPECT_EXIT runs the lock in a child process, so the exit ends only that child.
  EXPECT_EXIT((void)value.lock(), ::testing::ExitedWithCode(101), "lock `value` is broken");
}

}  // namespace
}  // namespace quarvel::launcher
