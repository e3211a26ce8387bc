// quarvel-hostctl: the host without a window. Reads one JSON object per line
// on standard input, {"id":N,"cmd":"NAME","args":{...}}, and writes one JSON
// object per line on standard output: {"id":N,"ok":VALUE} or
// {"id":N,"error":VALUE} for each call and {"event":"NAME","payload":VALUE}
// for each event. install_game answers when it ends, the rest in order. Exits
// 0 after the end of input once every call is answered.
#include "launcher/base/json-read.h"
#include "launcher/commands/dispatcher.h"
#include "launcher/commands/setup.h"
#include "launcher/config/capability.h"
#include "launcher/hostctl/request-line.h"
#include "launcher/platform/desktop-services.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using quarvel::launcher::CommandAnswer;

// Standard output, one whole line at a time from any thread.
class Output final : public quarvel::launcher::EventEmitter {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    write(R"({"event":)" + quarvel::launcher::compact_json(nlohmann::json(std::string(event))) + R"(,"payload":)" +
          payload_json + "}");
  }
  void answer(const std::string& id_json, const CommandAnswer& answer) {
    write(R"({"id":)" + id_json + (answer.ok ? R"(,"ok":)" : R"(,"error":)") + answer.json + "}");
  }

 private:
  void write(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  std::mutex mutex_;
};

// Calls handed to the dispatcher and not answered yet.
class Pending {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mutex_);
    --count_;
    idle_.notify_all();
  }
  void wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t count_ = 0;
};

constexpr std::string_view kUsage = R"(usage: quarvel-hostctl [--help | --list-commands | --list-shell-commands]

The launcher's host without a window: the same settings, folders, credential
store and commands as the application. Reads one JSON object per line on
standard input and writes one per line on standard output:
  in:  {"id":N,"cmd":"NAME","args":{...}}
  out: {"id":N,"ok":VALUE} or {"id":N,"error":VALUE}, and {"event":"NAME","payload":VALUE}
install_game answers when it ends, every other command in order. Exits 0 after
the end of input once every call is answered.

  --list-commands        print the name of every host command, one a line, and exit
  --list-shell-commands  print every shell command ("group.command") that the
                         application's own pages may call, one a line, and exit
)";

void print_line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

// The shell commands that the permission check lets the main window's own pages call.
void print_shell_commands() {
  using namespace quarvel::launcher;
  const PermissionAuthority authority(resolve_capability(build_permission_catalogue()));
  for (const auto& [key, entries] : authority.capability().granted) {
    if (authority.check(key, kMainWindowLabel, true)) print_line(key);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quarvel;
  if (argc > 1 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
    return 0;
  }
  if (argc > 1 && std::string_view(argv[1]) == "--list-commands") {
    for (const auto name : launcher::command_names()) print_line(name);
    return 0;
  }
  if (argc > 1 && std::string_view(argv[1]) == "--list-shell-commands") {
    print_shell_commands();
    return 0;
  }
  Output output;
  Pending pending;
  platform::DesktopServices desktop;
  // Standard input and output carry the requests and answers: a launched
  // game reads nothing of them and writes what it prints to standard error.
  auto services = desktop.for_app(output);
  services.game_streams = launcher::GameStreams::OutputToStderr;
  launcher::App app(std::move(services));

  const std::vector<std::string> program_args(argv, argv + argc);
  (void)launcher::setup_host(
      app, [] { return launcher::spawn_discord_worker(); }, program_args);

  // Request lines can be megabytes long: read them through the stream's own
  // buffer, not a character at a time through C's.
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    pending.add();
    launcher::handle_request_line(app, std::move(line),
                                  [&output, &pending](const std::string& id, CommandAnswer answer) {
                                    output.answer(id, answer);
                                    pending.done();
                                  });
  }
  pending.wait_idle();
  std::fflush(stdout);
  // Detached workers (presence, game watchers) may still run: leave without
  // tearing down what they use.
  std::_Exit(0);
}
