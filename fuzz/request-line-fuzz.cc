// A quarvel-hostctl request line from any bytes, through the dispatcher and
// the argument reading of every command, against a host whose folders are
// scratch folders (stand-ins: credential store in memory, folder opener, no
// Discord client). The built-in verifying key's private half is not in the
// repository, so no install gets past the signature check and nothing is
// fetched. Properties:
// - every line gets exactly one answer, and its value is JSON text;
// - a refusal is a JSON string or a launcher error object with a "kind";
// - a line with a NUL byte is not a request at all.
#include "core/api.h"
#include "core/json-text.h"
#include "fuzz/fuzz-support.h"
#include "launcher/commands/app-state.h"
#include "launcher/hostctl/request-line.h"
#include "quarvel/build-config.h"
#include "tests/support/memory-secrets.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using namespace quarvel;
using fuzz::require;
using launcher::CommandAnswer;

class NoOpener final : public launcher::PathOpener {
 public:
  expected<void, std::string> open_path(const std::string& /*path*/) override { return {}; }
};

class NoEvents final : public launcher::EventEmitter {
 public:
  void emit(std::string_view /*event*/, std::string /*payload_json*/) override {}
};

// Answers of one line, from whichever thread gives them.
class Answers {
 public:
  void add(CommandAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
    changed_.notify_all();
  }
  // The single answer, waiting for an answer from a worker thread.
  CommandAnswer single() {
    std::unique_lock lock(mutex_);
    require(changed_.wait_for(lock, std::chrono::seconds(20), [this] { return !answers_.empty(); }),
            "every line is answered");
    require(answers_.size() == 1, "every line is answered once");
    return answers_.front();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<CommandAnswer> answers_;
};

struct Host {
  Host() {
    const auto root = fuzz::scratch_dir();
    launcher::App::Services services;
    services.dirs = launcher::AppDirs{root / "config", root / "data"};
    services.events = &events;
    services.opener = &opener;
    services.secrets = &secrets;
    services.tasks = &tasks;
    services.device_id = [] { return std::string("dev-0123456789abcdef0123456789abcdef"); };
    app = std::make_unique<launcher::App>(std::move(services));
    launcher::DiscordOptions discord;
    discord.socket_dir = root;
    auto http = core::build_http_client(build::kHttpUserAgent);
    require(http.has_value(), "the HTTP client builds");
    state = std::make_shared<launcher::AppState>(launcher::spawn_discord_worker(discord), std::move(http).value(),
                                                 launcher::default_settings());
    app->manage(state);
    library = launcher::effective_library_dir(launcher::default_settings(), app->dirs());
  }

  NoEvents events;
  NoOpener opener;
  test::MemorySecrets secrets;
  launcher::TaskPool tasks;
  std::unique_ptr<launcher::App> app;
  std::shared_ptr<launcher::AppState> state;
  std::filesystem::path library;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Host host;
  *host.state->settings.lock() = launcher::default_settings();
  host.secrets.entries.clear();

  Answers answers;
  launcher::handle_request_line(*host.app, std::string(fuzz::input_text(data, size)),
                                [&answers](const std::string& id, CommandAnswer answer) {
                                  require(nlohmann::json::accept(id), "the id is JSON");
                                  answers.add(std::move(answer));
                                });
  const CommandAnswer answer = answers.single();
  const auto value = nlohmann::json::parse(answer.json, nullptr, false);
  require(!value.is_discarded(), "the answer is JSON");
  if (core::holds_nul(fuzz::input_text(data, size))) {
    require(!answer.ok && value.is_string() && value.get<std::string>().starts_with("request line is not"),
            "a line with a NUL byte is not a request");
  }
  if (!answer.ok) {
    require(value.is_string() || (value.is_object() && value.contains("kind") && value["kind"].is_string()),
            "a refusal is a text or a launcher error");
  }
  std::error_code ignored;
  std::filesystem::remove_all(host.library, ignored);
  return 0;
}
