// Helpers for tests that run the real program's shell in the test's own
// process, its main loop on the test's main thread, and drive it from
// another thread: the window, the page in it (worked as a user works it),
// the program's home, settings and keyring entry, and the run itself.
#pragma once

#include "launcher/config/web-assets.h"
#include "launcher/platform/app-host.h"
#include "launcher/platform/main-thread.h"
#include "launcher/platform/shell.h"
#include "quarvel/build-config.h"
#include "tests/platform/gtk-helpers.h"
#include "tests/support/wait-for.h"

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace quarvel::test {

// ---- the window ----

// Any thread but the main one: runs `task` on the main thread and answers its result.
template <class F>
auto on_main(F task) -> decltype(task()) {
  std::promise<decltype(task())> done;
  auto result = done.get_future();
  platform::post_to_main([&] {
    if constexpr (std::is_void_v<decltype(task())>) {
      task();
      done.set_value();
    } else {
      done.set_value(task());
    }
  });
  return result.get();
}

// Main thread: the toplevel that holds the web view (the tray's fallback
// icon has a window of its own).
inline GtkWindow* main_window() {
  GtkWindow* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it != nullptr; it = it->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(it->data));
    if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) found = GTK_WINDOW(it->data);
  }
  g_list_free(windows);
  return found;
}

inline bool window_visible() {
  return on_main([] {
    GtkWindow* window = main_window();
    return window != nullptr && gtk_widget_get_visible(GTK_WIDGET(window));
  });
}

inline void close_window() {
  on_main([] {
    if (GtkWindow* window = main_window()) gtk_window_close(window);
  });
}

// Pages, services and programs take their time under a loaded machine: the
// wait for one of them only ends early when a hang guard's time has passed.
inline bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// ---- the page ----

// The hang guard of a wait that a script runs in the page, in milliseconds
// as scripts count them.
inline const std::string kPageHangGuardMs = std::to_string(kHangGuard.count());

// A page call's own hang guard: room for the waits its script runs in the
// page and for the way there and back.
inline constexpr std::chrono::milliseconds kPageCallGuard = 2 * kHangGuard;

// Any thread but the main one: runs `body` as an async function in the main
// window's page and answers its result as JSON text, "error: <message>" when
// it throws, or "error: timed out" when no answer came.
inline std::string page_js(const std::string& body) {
  auto answer = std::make_shared<std::promise<std::string>>();
  auto result = answer->get_future();
  platform::post_to_main([answer, wrapped = async_function(body)] {
    GtkWindow* window = main_window();
    if (window == nullptr) {
      answer->set_value("error: no window");
      return;
    }
    webkit_web_view_call_async_javascript_function(
        WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window))), wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<std::promise<std::string>>> answer(
              static_cast<std::shared_ptr<std::promise<std::string>>*>(data));
          (*answer)->set_value(finished_answer(source, result));
        },
        new std::shared_ptr<std::promise<std::string>>(answer));
  });
  if (result.wait_for(kPageCallGuard) != std::future_status::ready) return "error: timed out";
  return result.get();
}

inline std::string page(const std::string& body) { return page_js(body); }

inline std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

inline bool shows(const std::string& selector) {
  return page("return document.querySelector(" + quoted(selector) + ") !== null;") == "true";
}

inline std::string text_of(const std::string& selector) {
  return page("return document.querySelector(" + quoted(selector) + ")?.textContent ?? null;");
}

// Types `value` into the input of the field (label.field) whose caption is
// `label`, as a user would, so that React sees the input. Answers "\"ok\""
// or "\"no field\"" (JSON text, as page_js does).
inline std::string fill(const std::string& label, const std::string& value) {
  return page(
      "const field = [...document.querySelectorAll('label.field')].find((l) => "
      "l.querySelector('span')?.textContent === " +
      quoted(label) +
      ")?.querySelector('input');"
      "if (!field) return 'no field';"
      "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, " +
      quoted(value) +
      ");"
      "field.dispatchEvent(new Event('input', { bubbles: true })); return 'ok';");
}

// Presses the button whose text or accessible label is `name` (the first
// one inside `scope` when given), once the call has answered: when the
// press ends the program or opens a script dialog, no answer could come back.
inline std::string press(const std::string& name, const std::string& scope = "document") {
  return page("const button = [...(" + scope + ").querySelectorAll('button')].find((b) => b.textContent.trim() === " +
              quoted(name) + " || b.getAttribute('aria-label') === " + quoted(name) +
              "); if (!button) return 'no button'; setTimeout(() => button.click(), 20); return 'ok';");
}

// ---- the program ----

// Points HOME and the XDG folders (runtime, data, config, cache) at new
// folders under `home`, so that the program keeps away from the user's own.
inline void use_home(const std::filesystem::path& home) {
  for (const auto* name : {"runtime", "data", "config", "cache", "home"})
    std::filesystem::create_directory(home / name);
  ::chmod((home / "runtime").c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  ::setenv("HOME", (home / "home").c_str(), 1);
}

// Writes the program's settings file under `config_home`: the service at
// `api_url`, and whether closing the window only hides it.
inline void write_settings(const std::filesystem::path& config_home, const std::string& api_url, bool close_to_tray) {
  const auto folder = config_home / build::kAppIdentifier;
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "settings.json")
      << nlohmann::json{{"api_url", api_url}, {"close_to_tray", close_to_tray}}.dump();
}

// The front end's keyring entry as the Secret Service holds it ("" when none):
// the JSON text {"api_url": the address of the service that issued the
// token, "refresh_token": the token}.
inline std::string stored_refresh_entry() {
  const std::string command = "secret-tool lookup service '" + std::string(build::kAppIdentifier) +
                              "' username refresh_token";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

// One member of that entry ("" when there is none, or no such record).
inline std::string stored_refresh_field(const char* name) {
  const auto entry = nlohmann::json::parse(stored_refresh_entry(), nullptr, false);
  if (!entry.is_object() || !entry.contains(name) || !entry[name].is_string()) return "";
  return entry[name].get<std::string>();
}

// The stored refresh token ("" when none).
inline std::string stored_refresh_token() { return stored_refresh_field("refresh_token"); }

// The address of the service that issued it.
inline std::string stored_refresh_issuer() { return stored_refresh_field("api_url"); }

// Removes it, so that the next start is signed out (the keyring outlives a test).
inline void forget_refresh_token() {
  const std::string clear = "secret-tool clear service '" + std::string(build::kAppIdentifier) +
                            "' username refresh_token";
  (void)std::system(clear.c_str());  // 1 when nothing was stored
}

// Whether the program of run_program is running: its main loop has not returned.
inline std::atomic<bool> program_running{false};

// Runs the application on this (main) thread while `drive` runs on another
// once the page is up; answers the application's exit status. A drive that
// stops early leaves the program running: it is then ended here, at once
// when a failed assertion stopped it.
inline int run_program(std::vector<std::string> args, const std::function<void()>& drive) {
  platform::AppHost host(args);
  program_running = true;
  std::thread driver([&] {
    if (eventually([] { return shows(".qv-app"); })) {
      drive();
    } else {
      ADD_FAILURE() << "the page did not come up";
    }
    if (::testing::Test::HasFatalFailure()) {
      if (!program_running.load()) return;
    } else {
      if (eventually([] { return !program_running.load(); })) return;
      ADD_FAILURE() << "the program did not end";
    }
    page("await window.__QUARVEL_INTERNALS__.invoke('save_settings', { settings: { close_to_tray: false } });");
    close_window();
  });
  platform::ShellInputs inputs{std::move(args), launcher::web_asset_table(), launcher::default_window_icon_png()};
  const int status = platform::run_until_exit(host, std::move(inputs));
  program_running = false;
  driver.join();
  return status;
}

}  // namespace quarvel::test
