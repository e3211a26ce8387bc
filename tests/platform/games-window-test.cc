// The real program with its real front end, driven as a user drives it:
// sign in, install the largest demo game from its page while the host's
// progress reaches the progress box and the sidebar, cancel and install
// again (resumed with a range request), play the demo game, update to a
// newly published build, repair changed files before a launch, uninstall.
// The page is operated through its DOM only (buttons found by their text or
// accessible label), against the demo service.
#include "tests/platform/demo-service-beside.h"

#include <signal.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace quarvel::platform {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const std::string kGame = "iron-frontier";

// Defines window.ui once per page: DOM helpers, and records of every toast,
// progress-box and downloads-widget text and "game-state" event seen.
const std::string kUi = R"JS(
  if (!window.ui) {
    const host = window.__QUARVEL_INTERNALS__;
    const ui = (window.ui = { toasts: [], box: [], widget: [], states: [] });
    const seen = new WeakSet();
    const note = (list, text) => { if (text && list[list.length - 1] !== text) list.push(text); };
    new MutationObserver(() => {
      for (const t of document.querySelectorAll(".toast")) if (!seen.has(t)) { seen.add(t); ui.toasts.push(t.textContent); }
      note(ui.box, document.querySelector(".install-box")?.textContent);
      note(ui.widget, document.querySelector(".sidebar .downloads")?.textContent);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
    await host.listen("game-state", (state) => ui.states.push(state));
    ui.label = (b) => (b.getAttribute("aria-label") ?? b.textContent ?? "").trim();
    ui.button = (name, root = document) => [...root.querySelectorAll("button")].find((b) => ui.label(b).startsWith(name));
    ui.click = (name, root) => {
      const b = ui.button(name, root);
      if (!b) throw new Error("no button " + name);
      if (b.disabled) throw new Error("disabled: " + name);
      b.click();
    };
    ui.fill = (label, value) => {
      const input = [...document.querySelectorAll("label")].find((l) => l.textContent.startsWith(label))?.querySelector("input");
      if (!input) throw new Error("no field " + label);
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    };
    ui.until = async (what, check) => {
      const end = Date.now() + )JS" +
                        test::kPageHangGuardMs + R"JS(;
      for (;;) {
        const value = check();
        if (value) return value;
        if (Date.now() > end) throw new Error("timed out: " + what);
        await new Promise((resolve) => setTimeout(resolve, 25));
      }
    };
    ui.toast = (text) => ui.until("toast " + text, () => ui.toasts.some((t) => t.includes(text)));
  }
)JS";

// Runs a step in the page with window.ui at hand; answers its JSON result
// ({"error": message} when it threw).
json step(const std::string& body) {
  const std::string text =
      test::page_js(kUi + "try {" + body + "} catch (e) { return { error: String(e), toasts: ui.toasts }; }");
  const json value = json::parse(text, nullptr, false);
  return value.is_discarded() ? json{{"error", text}} : value;
}

#define STEP_OK(result) ASSERT_FALSE((result).is_object() && (result).contains("error")) << (result).dump(2)

bool has_range_request(const json& log) {
  for (const auto& request : log) {
    const std::string range = request.value("headers", json::object()).value("range", "");
    if (request.value("path", "").starts_with("/cdn/") && range.starts_with("bytes=") && range != "bytes=0-")
      return true;
  }
  return false;
}

int count(const json& log, const std::string& method, const std::string& path) {
  int n = 0;
  for (const auto& request : log) {
    if (request.value("method", "") == method && request.value("path", "") == path) ++n;
  }
  return n;
}

// Ends the running demo game of `dir` (the host watches it and reports its end).
int stop_game(const fs::path& dir) {
  int stopped = 0;
  const fs::path program = fs::weakly_canonical(dir / "bin" / kGame);
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code error;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
    if (error || exe != program) continue;
    if (::kill(std::stoi(entry.path().filename().string()), SIGTERM) == 0) ++stopped;
  }
  return stopped;
}

// A recorded file of the install other than the executable.
fs::path some_data_file(const fs::path& dir) {
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string relative = fs::relative(entry.path(), dir).string();
    if (entry.is_regular_file() && !relative.starts_with("bin/") && !relative.starts_with(".")) return entry.path();
  }
  return {};
}

void drive(const std::string& api) {
  ASSERT_TRUE(test::eventually([] { return test::window_visible(); }));
  ASSERT_TRUE(test::eventually([] {
    return test::page_js("return !!document.querySelector('input') && !!window.__QUARVEL_INTERNALS__;") == "true";
  }));

  // Sign in through the sign-in screen.
  json result = step(R"JS(
    ui.fill("Почта или имя пользователя", "demo");
    ui.fill("Пароль", "quarvel-demo");
    ui.click("Войти");
    await ui.until("the shell", () => [...document.querySelectorAll("a.nav-item")].some((a) => a.textContent === "Библиотека"));
    return true;
  )JS");
  STEP_OK(result);

  // A slowed-down install: its real progress reaches the box and the widget, then it is cancelled.
  test::control(api, "POST", "settings", {{"content", {{"bytes_per_second", 262144}}}});
  result = step(R"JS(
    location.hash = "#/games/)JS" +
                kGame + R"JS(";
    await ui.until("the install button", () => ui.button("Установить · "));
    ui.click("Установить · ");
    await ui.until("bytes in the box", () => /Загрузка [1-9]/.test(document.querySelector(".install-box")?.textContent ?? ""));
    await ui.until("the widget", () => document.querySelector(".sidebar .downloads"));
    ui.click("Отменить");
    await ui.until("the install button again", () => ui.button("Установить · ") && !document.querySelector(".install-box"));
    return { box: ui.box, widget: ui.widget, toasts: ui.toasts };
  )JS");
  STEP_OK(result);
  bool downloading = false;
  for (const auto& text : result["box"]) downloading = downloading || text.get<std::string>().starts_with("Загрузка ");
  EXPECT_TRUE(downloading) << result.dump(2);
  bool widget = false;
  for (const auto& text : result["widget"]) widget = widget || text.get<std::string>().starts_with(" " + kGame);
  EXPECT_TRUE(widget) << result.dump(2);
  EXPECT_EQ(result["toasts"], json::array()) << "a cancel shows nothing";

  // Installed again at full speed, resuming the cut download.
  test::control(api, "POST", "settings", {{"content", {{"bytes_per_second", 0}}}});
  test::control(api, "DELETE", "requests");
  result = step(R"JS(
    ui.click("Установить · ");
    await ui.toast("Готово к игре");
    await ui.until("the play button", () => ui.button("Играть"));
    return { toasts: ui.toasts, installed: await window.__QUARVEL_INTERNALS__.invoke("installed_games", {}) };
  )JS");
  STEP_OK(result);
  const json install_log = test::control(api, "GET", "requests");
  EXPECT_TRUE(has_range_request(install_log)) << install_log.dump(1);
  EXPECT_EQ(result["toasts"].back(), "Готово к игре" + kGame + " 1.4.2");
  ASSERT_EQ(result["installed"].size(), 1u) << result.dump(2);
  const fs::path dir = result["installed"][0].value("dir", "");

  // Play: the demo game starts and fetches its hand-off; a build is
  // published meanwhile; when the game ends the page offers the update.
  test::control(api, "DELETE", "requests");
  result = step(R"JS(
    ui.click("Играть");
    await ui.until("the running button", () => ui.button("Игра запущена")?.disabled);
    return true;
  )JS");
  STEP_OK(result);
  test::control(api, "POST", "publish-build", {{"game", kGame}, {"branch", "stable"}, {"version", "1.4.3"}});
  ASSERT_TRUE(test::eventually([&] {
    const json log = test::control(api, "GET", "requests");
    for (const auto& request : log) {
      if (request.value("path", "").starts_with("/v1/demo/tickets/")) return true;
    }
    return false;
  })) << "the game never resolved its ticket";
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  ASSERT_EQ(stop_game(dir), 1);
  result = step(R"JS(
    await ui.until("the update button", () => ui.button("Обновить до \u20681.4.3\u2069"));
    return ui.states;
  )JS");
  STEP_OK(result);
  ASSERT_EQ(result.size(), 2u) << result.dump(2);
  EXPECT_EQ(result[0].value("running", false), true);
  EXPECT_EQ(result[1].value("running", true), false);
  EXPECT_GE(result[1].value("play_seconds", 0), 1) << result.dump(2);

  // Update to the new build.
  result = step(R"JS(
    ui.click("Обновить до \u20681.4.3\u2069");
    await ui.toast(")JS" +
                kGame + R"JS( 1.4.3");
    await ui.until("the play button", () => ui.button("Играть"));
    return true;
  )JS");
  STEP_OK(result);

  // A changed file: the launch answers files_changed, the page verifies and launches once more.
  const fs::path changed = some_data_file(dir);
  ASSERT_FALSE(changed.empty());
  std::ofstream(changed, std::ios::app) << "changed";
  test::control(api, "DELETE", "requests");
  result = step(R"JS(
    ui.click("Играть");
    await ui.toast("Проверяем файлы игры");
    await ui.toast("Проверка завершена");
    await ui.until("the running button", () => ui.button("Игра запущена"));
    return { toasts: ui.toasts };
  )JS");
  STEP_OK(result);
  const json repair_log = test::control(api, "GET", "requests");
  EXPECT_EQ(count(repair_log, "POST", "/v1/games/" + kGame + "/launch"), 2) << repair_log.dump(1);
  ASSERT_TRUE(test::eventually([&] { return stop_game(dir) == 1; }));

  // Uninstall through the confirmation.
  result = step(R"JS(
    await ui.until("the play button", () => ui.button("Играть") && !ui.button("Игра запущена"));
    ui.click("Удалить");
    const dialog = await ui.until("the dialog", () => document.querySelector("[role=dialog]"));
    ui.click("Удалить", dialog);
    await ui.toast("Игра удалена");
    await ui.until("the install button", () => ui.button("Установить · "));
    return ui.toasts;
  )JS");
  STEP_OK(result);
  EXPECT_FALSE(fs::exists(dir)) << dir;
}

TEST(GamesWindow, InstallsPlaysUpdatesRepairsAndUninstallsADemoGameFromItsPage) {
  test::run_beside_demo_service(QUARVEL_DEMO_GAME, drive);
}

}  // namespace
}  // namespace quarvel::platform
