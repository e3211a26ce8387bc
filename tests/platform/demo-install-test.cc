// The real program (the host behind its window, as the program's main runs
// it) installs a demo game from the demo service and launches it, driven
// from its own page through the bridge as the front end drives it: the
// service's signature checked with its key, a download cut by a cancel and
// resumed with a range request, and the demo game started with its hand-off.
#include "core/manifest.h"
#include "tests/platform/demo-service-beside.h"
#include "tests/support/manifest-signer.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace quarvel::platform {
namespace {

using nlohmann::json;
using test::page_js;

const std::string kGame = "nebula-drift";

// Runs a step in the page and answers its JSON result (a failing test when it threw).
// Every step after the first finds the shared state in `qv`.
json step(const std::string& body) {
  const std::string text = page_js("let host = window.qv?.host;" + body);
  const json value = json::parse(text, nullptr, false);
  EXPECT_FALSE(value.is_discarded()) << text;
  return value.is_discarded() ? json::object() : value;
}

// The member at a JSON pointer ("/a/0/b"), or null when there is none.
json at(const json& value, const std::string& pointer) {
  const json::json_pointer path(pointer);
  return value.contains(path) ? value.at(path) : json();
}

std::string text(const json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// Whether the service's request log holds a request that `match` accepts.
bool logged(const json& log, const std::function<bool(const json&)>& match) {
  if (!log.is_array()) return false;
  return std::any_of(log.begin(), log.end(), match);
}

// What every step in the page shares: the internals object, the events
// seen so far and a small client of the service.
std::string page_setup(const std::string& api) {
  return R"JS(
    host = window.__QUARVEL_INTERNALS__;
    const api = )JS" +
         json(api).dump() + R"JS(;
    window.qv = { host, progress: [], states: [] };
    await host.listen("install-progress", (p) => qv.progress.push(p));
    await host.listen("game-state", (p) => qv.states.push(p));
    qv.call = async (method, path, body, token) => {
      const headers = {};
      if (body !== undefined) headers["content-type"] = "application/json";
      if (token) headers.authorization = "Bearer " + token;
      const response = await fetch(api + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
      const text = await response.text();
      return { status: response.status, body: text ? JSON.parse(text) : null };
    };
    qv.install = (manifest) =>
      host.invoke("install_game", { manifest, publicKey: null, verify: false }).then((ok) => ({ ok }), (error) => ({ error }));
    qv.until = async (done) => {
      const end = Date.now() + )JS" +
         test::kPageHangGuardMs + R"JS(;
      while (!done()) {
        if (Date.now() > end) throw new Error("timed out");
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
    };
    qv.device = await host.invoke("device_id", {});
    const login = await qv.call("POST", "/v1/auth/login",
      { login: "demo", password: "quarvel-demo", client: "launcher", device_id: qv.device });
    qv.token = login.body.access_token;
    const claim = await qv.call("POST", "/v1/games/)JS" +
         kGame + R"JS(/claim", {}, qv.token);
    const manifest = await qv.call("GET", "/v1/games/)JS" +
         kGame + R"JS(/branches/stable/manifest", undefined, qv.token);
    qv.manifest = manifest.body;
    return { login: login.status, claim: claim.status, manifest: manifest.status, body: manifest.body };
  )JS";
}

// The service's manifest with other arguments for the game, signed again
// with the test key (the one the service signs with here).
std::string signature_with_args(const json& manifest, const std::vector<std::string>& args) {
  auto parsed = core::parse_manifest(manifest);
  if (!parsed) return "unreadable manifest: " + parsed.error();
  parsed->args = args;
  auto signature = test::sign_manifest(*parsed);
  return signature ? *signature : signature.error();
}

void drive(const std::string& api) {
  ASSERT_TRUE(test::eventually([] { return test::window_visible(); }));
  ASSERT_TRUE(test::eventually([] {
    return page_js("return document.readyState === 'complete' && !!window.__QUARVEL_INTERNALS__;") == "true";
  }));

  const json setup = step(page_setup(api));
  ASSERT_EQ(setup.value("login", 0), 200) << setup;
  ASSERT_EQ(setup.value("manifest", 0), 200) << setup;
  const json& manifest = setup["body"];

  // A slow download, cancelled once bytes have arrived.
  test::control(api, "POST", "settings", {{"content", {{"bytes_per_second", 65536}}}});
  const json cut = step(R"JS(
    const install = qv.install(qv.manifest);
    await qv.until(() => qv.progress.some((p) => p.progress.downloaded_bytes > 0));
    await host.invoke("cancel_install", { slug: qv.manifest.game });
    return await install;
  )JS");
  EXPECT_EQ(cut, json::parse(R"({"error":{"kind":"cancelled"}})"));

  // The game shall end by itself: the manifest gets arguments, which its
  // signature must then cover.
  const std::vector<std::string> args = {"--seconds", "1"};
  const std::string signature = signature_with_args(manifest, args);
  ASSERT_EQ(signature.size(), 86u) << signature;
  test::control(api, "POST", "settings", {{"content", {{"bytes_per_second", 0}}}});
  test::control(api, "DELETE", "requests");
  json resumed = step(R"JS(
    const changed = { ...qv.manifest, args: )JS" +
                      json(args).dump() + R"JS( };
    const unsigned = await qv.install(changed);
    const signed = await qv.install({ ...changed, signature: )JS" +
                      json(signature).dump() + R"JS( });
    return { unsigned, signed, installed: await host.invoke("installed_games", {}) };
  )JS");
  resumed["log"] = test::control(api, "GET", "requests");
  EXPECT_EQ(at(resumed, "/unsigned/error/kind"), "signature") << resumed;
  EXPECT_GT(at(resumed, "/signed/ok/downloaded_files"), json(0)) << resumed;
  EXPECT_TRUE(logged(at(resumed, "/log"), [](const json& request) {
    const std::string range = text(at(request, "/headers/range"));
    return text(at(request, "/path")).starts_with("/cdn/") && range.starts_with("bytes=") && range != "bytes=0-";
  })) << at(resumed, "/log");
  EXPECT_EQ(at(resumed, "/installed/0/slug"), kGame) << resumed;
  EXPECT_EQ(at(resumed, "/installed/0/complete"), true) << resumed;
  EXPECT_TRUE(at(resumed, "/installed/1").is_null()) << resumed;

  // The launch: a ticket from the service, the demo game started by the
  // host, its hand-off fetched and the ticket resolved by the game itself.
  const json ticket = step(R"JS(
    qv.ticket = await qv.call("POST", "/v1/games/" + qv.manifest.game + "/launch",
      { branch: "stable", device_id: qv.device, build_id: qv.manifest.build_id }, qv.token);
    return qv.ticket.status;
  )JS");
  EXPECT_EQ(ticket, 200);
  test::control(api, "DELETE", "requests");
  json launch = step(R"JS(
    const ticket = qv.ticket;
    await host.invoke("launch_game",
      { args: { slug: qv.manifest.game, title: "Nebula Drift", ticket: ticket.body.ticket, api_url: ticket.body.api_url } });
    await qv.until(() => qv.states.some((s) => !s.running));
    return { ticket: encodeURIComponent(ticket.body.ticket), states: qv.states };
  )JS");
  launch["log"] = test::control(api, "GET", "requests");
  EXPECT_EQ(at(launch, "/states/0"),
            json::parse(R"({"slug":"nebula-drift","running":true,"exit_code":null,"play_seconds":0})"))
      << launch;
  EXPECT_EQ(at(launch, "/states/1/running"), false) << launch;
  EXPECT_EQ(at(launch, "/states/1/exit_code"), 0) << launch;
  EXPECT_TRUE(at(launch, "/states/2").is_null()) << launch;
  const json ticket_path = "/v1/demo/tickets/" + text(at(launch, "/ticket"));
  EXPECT_TRUE(logged(at(launch, "/log"), [&](const json& request) {
    return at(request, "/method") == "GET" && at(request, "/path") == ticket_path;
  })) << at(launch, "/log");
}

TEST(DemoInstall, InstallsResumesAndLaunchesADemoGameFromTheDemoService) {
  test::run_beside_demo_service(QUARVEL_DEMO_GAME, drive);
}

}  // namespace
}  // namespace quarvel::platform
