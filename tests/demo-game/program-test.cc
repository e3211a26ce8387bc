// The demo game as a program, against a loopback server that plays both the
// launcher's hand-off endpoint and the service's ticket route.
#include "tests/support/http-server.h"

#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern char** environ;

namespace quarvel::test {
namespace {

const std::string kToken = "HandoffToken0123456789abcdefghijklmnopqrs";

// Runs the demo game with the launch variables (none when `handoff` is empty)
// added to this process's environment; answers its exit status.
int run_game(const std::string& handoff, const std::string& api, const std::string& game,
             std::vector<std::string> args = {"--seconds", "1"}) {
  std::vector<std::string> env_text;
  for (char** it = environ; *it != nullptr; ++it) {
    if (std::string_view(*it).starts_with("QUARVEL_")) continue;
    env_text.emplace_back(*it);
  }
  if (!handoff.empty()) {
    env_text.push_back("QUARVEL_HANDOFF=" + handoff);
    env_text.push_back("QUARVEL_API=" + api);
    env_text.push_back("QUARVEL_GAME=" + game);
  }
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  args.insert(args.begin(), QUARVEL_DEMO_GAME);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, QUARVEL_DEMO_GAME, nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string handoff_body(const std::string& api, const std::string& ticket) {
  return R"({"api_url":")" + api +
         R"(","device_id":"dev-0123456789abcdef0123456789abcdef","game":"starfall","ticket":")" + ticket + R"("})";
}

std::vector<std::string> paths(const HttpServer& server) {
  std::vector<std::string> seen;
  for (const auto& request : server.requests()) seen.push_back(request.method + " " + request.path);
  return seen;
}

TEST(DemoGame, FetchesTheHandOffOnceResolvesTheEncodedTicketAndEndsAfterItsTime) {
  HttpServer server;
  const std::string api = server.base_url();
  server.serve("/" + kToken, handoff_body(api, "t/1 +é?"));
  server.serve("/v1/demo/tickets/t%2F1%20%2B%C3%A9%3F",
               R"({"user":{"id":"u1","username":"demo","display_name":"Демо"},"game":"starfall"})");

  // A trailing slash on the service address does not double the path's.
  EXPECT_EQ(run_game("127.0.0.1:" + std::to_string(server.port()) + "/" + kToken, api + "/", "starfall"), 0);
  EXPECT_EQ(paths(server), (std::vector<std::string>{"GET /" + kToken, "GET /v1/demo/tickets/t%2F1%20%2B%C3%A9%3F"}));
}

TEST(DemoGame, RefusesToRunOutsideTheLauncherWithStatusTwo) { EXPECT_EQ(run_game("", "", ""), 2); }

TEST(DemoGame, EndsWithStatusOneWhenTheLaunchCannotBeResolved) {
  struct Case {
    const char* name;
    std::string handoff;        // body at the hand-off path; empty: not served
    std::string ticket_answer;  // body at the ticket route; empty: not served (404)
    std::vector<std::string> args;
  };
  const std::string ticket_path = "/v1/demo/tickets/abc";
  const std::string owner = R"({"user":{"username":"demo","display_name":"Демо"},"game":"starfall"})";
  const std::vector<Case> cases = {
      {"no hand-off", "", owner, {"--seconds", "1"}},
      {"hand-off is not JSON", "{", owner, {"--seconds", "1"}},
      {"hand-off without ticket", R"({"api_url":"x","game":"starfall"})", owner, {"--seconds", "1"}},
      {"unknown ticket", handoff_body("x", "abc"), "", {"--seconds", "1"}},
      {"ticket names no player", handoff_body("x", "abc"), R"({"game":"starfall"})", {"--seconds", "1"}},
      {"ticket for another game",
       handoff_body("x", "abc"),
       R"({"user":{"username":"demo","display_name":"Демо"},"game":"other"})",
       {"--seconds", "1"}},
      {"bad --seconds", handoff_body("x", "abc"), owner, {"--seconds", "soon"}},
  };
  for (const auto& c : cases) {
    HttpServer server;
    if (!c.handoff.empty()) server.serve("/" + kToken, c.handoff);
    if (!c.ticket_answer.empty()) server.serve(ticket_path, c.ticket_answer);
    EXPECT_EQ(
        run_game("127.0.0.1:" + std::to_string(server.port()) + "/" + kToken, server.base_url(), "starfall", c.args), 1)
        << c.name;
  }
}

}  // namespace
}  // namespace quarvel::test
