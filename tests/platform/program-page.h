// Helpers for tests of the real program against the demo service: the
// whole start-up runs in the test's process on its main thread while a
// driver thread works the page as a user would and talks to the service.
#pragma once

#include "launcher/platform/app-host.h"
#include "launcher/platform/shell.h"
#include "launcher/config/web-assets.h"
#include "quarvel/build-config.h"
#include "tests/platform/running-shell.h"
#include "tests/support/demo-service.h"

#include <curl/curl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace quarvel::test {

// Points HOME and the XDG folders (runtime, data, config, cache) at new
// folders under `home`, so that the program keeps away from the user's own.
inline void use_home(const std::filesystem::path& home) {
  for (const auto* name : {"runtime", "data", "config", "cache", "home"}) std::filesystem::create_directory(home / name);
  ::chmod((home / "runtime").c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  ::setenv("HOME", (home / "home").c_str(), 1);
}

// ---- HTTP to the demo service ----

struct Answer {
  long status = 0;
  std::string body;
  std::string location;  // as sent: curl's own reading of it normalises the address
};

// `bearer`: an access token to send, when not empty.
inline Answer http(const std::string& method, const std::string& url, const std::string& json_body = "",
                   const std::string& bearer = "") {
  Answer answer;
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  if (!bearer.empty()) headers = curl_slist_append(headers, ("Authorization: Bearer " + bearer).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (!json_body.empty()) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, json_body.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
    const std::string line(data, size * count);
    if (line.size() > 10 && g_ascii_strncasecmp(line.c_str(), "location: ", 10) == 0) {
      *static_cast<std::string*>(out) = line.substr(10, line.find_last_not_of("\r\n") - 9);
    }
    return size * count;
  });
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.location);
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return answer;
}

// A test-control route of the service; its JSON answer (null when empty).
inline nlohmann::json control(const DemoService& service, const std::string& method, const std::string& route,
                              const nlohmann::json& body = nullptr) {
  const auto answer = http(method, service.url() + "/__test/" + route, body.is_null() ? "" : body.dump());
  return answer.body.empty() ? nlohmann::json() : nlohmann::json::parse(answer.body, nullptr, false);
}

// ---- the page ----

// Pages and services take their time under a loaded machine.
inline bool eventually_long(const std::function<bool()>& done, int seconds = 20) { return eventually(done, seconds); }

inline std::string page(const std::string& body) { return page_js(body, std::chrono::seconds(20)); }

inline std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

inline bool shows(const std::string& selector) {
  return page("return document.querySelector(" + quoted(selector) + ") !== null;") == "true";
}

inline std::string text_of(const std::string& selector) {
  return page("return document.querySelector(" + quoted(selector) + ")?.textContent ?? null;");
}

// Types into the field of that label as a user would (React sees the input).
inline std::string fill(const std::string& label, const std::string& value) {
  return page("const field = [...document.querySelectorAll('label.field')].find((l) => "
              "l.querySelector('span')?.textContent === " + quoted(label) + ")?.querySelector('input');"
              "if (!field) return 'no field';"
              "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, " + quoted(value) + ");"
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

// Writes the settings file of the program under `config_home`.
inline void write_settings(const std::filesystem::path& config_home, const DemoService& service, bool close_to_tray) {
  const auto folder = config_home / build::kAppIdentifier;
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "settings.json")
      << nlohmann::json{{"api_url", service.url()}, {"close_to_tray", close_to_tray}}.dump();
}

// Runs the application on this (main) thread while `drive` runs on another
// once the page is up; answers the application's exit status. A drive that
// stops early leaves the program running: it is then ended here.
inline int run_program(std::vector<std::string> args, const std::function<void()>& drive) {
  platform::AppHost host(args);
  std::atomic<bool> ended{false};
  std::thread driver([&] {
    if (eventually_long([] { return shows(".qv-app"); })) drive();
    if (eventually_long([&] { return ended.load(); }, 15)) return;
    ADD_FAILURE() << "the program did not end";
    page("await window.__QUARVEL_INTERNALS__.invoke('save_settings', { settings: { close_to_tray: false } });");
    on_main([] { gtk_window_close(main_window()); });
  });
  platform::ShellInputs inputs{std::move(args), launcher::web_asset_table(), launcher::default_window_icon_png()};
  const int status = platform::run_until_exit(host, std::move(inputs));
  ended = true;
  driver.join();
  return status;
}

}  // namespace quarvel::test
