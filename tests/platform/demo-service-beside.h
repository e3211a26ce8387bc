// Helpers for tests of the real program beside the demo service: HTTP to
// the service and its test-control routes, the demo account's sign-in, and
// a whole run against a service of its own.
#pragma once

#include "tests/platform/program-page.h"
#include "tests/support/demo-service.h"
#include "tests/support/temp-dir.h"

#include <curl/curl.h>
#include <gtk/gtk.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>

namespace quarvel::test {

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
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(
      curl, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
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

// A test-control route of the service at `service_url`; its JSON answer
// (null when empty). Called from the test, never from the page: the service
// refuses test control to web pages.
inline nlohmann::json control(const std::string& service_url, const std::string& method, const std::string& route,
                              const nlohmann::json& body = nullptr) {
  const auto answer = http(method, service_url + "/__test/" + route, body.is_null() ? "" : body.dump());
  return answer.body.empty() ? nlohmann::json() : nlohmann::json::parse(answer.body, nullptr, false);
}

inline nlohmann::json control(const DemoService& service, const std::string& method, const std::string& route,
                              const nlohmann::json& body = nullptr) {
  return control(service.url(), method, route, body);
}

// ---- the program beside it ----

// Signs in on the page's sign-in screen with the demo account.
inline void sign_in_as_demo() {
  ASSERT_TRUE(eventually([] { return shows(".auth-screen"); }));
  EXPECT_EQ(fill("Почта или имя пользователя", "demo"), "\"ok\"");
  EXPECT_EQ(fill("Пароль", "quarvel-demo"), "\"ok\"");
  EXPECT_EQ(press("Войти"), "\"ok\"");
  ASSERT_TRUE(eventually([] { return shows(".shell"); }));
}

// Runs the real program (the host behind its window, as the program's main
// runs it) on the test's main thread beside the demo service, in a home of
// its own: private XDG folders, the service signing with the test key and
// shipping `game_program` as its demo game, and settings that point the
// front end at the service and in which closing the window ends the
// program. `drive` works the program from another thread once its page is
// up; the window is closed when it returns.
inline void run_beside_demo_service(const std::string& game_program,
                                    const std::function<void(const std::string& service_url)>& drive) {
  TempDir home;
  use_home(home.path());
  DemoService::use_test_key(home.path() / "service");
  DemoService service({home.path() / "service", game_program});
  ASSERT_FALSE(service.url().empty()) << testing::PrintToString(service.output());
  write_settings(home.path() / "config", service.url(), false);
  EXPECT_EQ(run_program({QUARVEL_PROGRAM},
                        [&] {
                          drive(service.url());
                          close_window();
                        }),
            0);
}

}  // namespace quarvel::test
