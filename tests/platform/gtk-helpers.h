// Helpers for tests that drive a real GTK window and web view under Xvfb.
#pragma once

#include "tests/support/wait-for.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace quarvel::test {

// Runs the main loop until `done` holds or the time is up (a bound that
// only a condition that never comes reaches, even on a loaded machine).
inline bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = kHangGuard) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline void spin_for(int milliseconds) {
  spin_until([] { return false; }, std::chrono::milliseconds(milliseconds));
}

// `body` wrapped as an async function whose result comes back as JSON text.
inline std::string async_function(const std::string& body) {
  return "return JSON.stringify(await (async () => {" + body + "})());";
}

// The answer of a finished webkit_web_view_call_async_javascript_function:
// the JSON text of its result, "undefined", or "error: <message>".
inline std::string finished_answer(GObject* view, GAsyncResult* result) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    std::string answer = std::string("error: ") + (error != nullptr ? error->message : "?");
    g_clear_error(&error);
    return answer;
  }
  char* text = jsc_value_is_undefined(value) ? g_strdup("undefined") : jsc_value_to_string(value);
  std::string answer = text;
  g_free(text);
  g_object_unref(value);
  return answer;
}

// Runs `body` as an async function in the page's top frame and answers its
// result as JSON text, "error: <message>" when it throws, or "error: timed
// out" when no answer came.
inline std::string run_js(WebKitWebView* view, const std::string& body) {
  // Shared with the callback: an answer that comes after the wait gave up
  // lands in memory that is still there.
  auto result = std::make_shared<std::optional<std::string>>();
  webkit_web_view_call_async_javascript_function(
      view, async_function(body).c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* async_result, gpointer data) {
        std::unique_ptr<std::shared_ptr<std::optional<std::string>>> result(
            static_cast<std::shared_ptr<std::optional<std::string>>*>(data));
        **result = finished_answer(source, async_result);
      },
      new std::shared_ptr<std::optional<std::string>>(result));
  if (!spin_until([&] { return result->has_value(); })) return "error: timed out";
  return **result;
}

}  // namespace quarvel::test
