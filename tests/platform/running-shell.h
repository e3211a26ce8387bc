// Helpers for tests that run the whole shell (its own main loop on the
// test's main thread) and drive it from another thread.
#pragma once

#include "launcher/platform/main-thread.h"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>

namespace quarvel::test {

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

inline bool eventually(const std::function<bool()>& done, int seconds = 30) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Any thread but the main one: runs `body` as an async function in the main
// window's page and answers its result as JSON text, "error: <message>" when
// it throws, or "error: timed out".
inline std::string page_js(const std::string& body, std::chrono::seconds timeout = std::chrono::seconds(60)) {
  auto answer = std::make_shared<std::promise<std::string>>();
  auto result = answer->get_future();
  const std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})());";
  platform::post_to_main([answer, wrapped] {
    GtkWindow* window = main_window();
    if (window == nullptr) {
      answer->set_value("error: no window");
      return;
    }
    webkit_web_view_call_async_javascript_function(
        WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window))), wrapped.c_str(), -1, nullptr, nullptr, nullptr,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<std::promise<std::string>>> answer(
              static_cast<std::shared_ptr<std::promise<std::string>>*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value == nullptr) {
            (*answer)->set_value(std::string("error: ") + (error != nullptr ? error->message : "?"));
            g_clear_error(&error);
            return;
          }
          char* text = jsc_value_is_undefined(value) ? g_strdup("undefined") : jsc_value_to_string(value);
          (*answer)->set_value(text);
          g_free(text);
          g_object_unref(value);
        },
        new std::shared_ptr<std::promise<std::string>>(answer));
  });
  if (result.wait_for(timeout) != std::future_status::ready) return "error: timed out";
  return result.get();
}

// Any thread but the main one: types `value` into the input of the field
// (label.field) whose caption is `label`, as a user would, so that React sees
// the input. Answers "\"ok\"" or "\"no field\"" (JSON text, as page_js does).
inline std::string fill_field(const std::string& label, const std::string& value,
                              std::chrono::seconds timeout = std::chrono::seconds(30)) {
  const auto quoted = [](const std::string& text) { return nlohmann::json(text).dump(); };
  return page_js("const field = [...document.querySelectorAll('label.field')].find((l) => "
                 "l.querySelector('span')?.textContent === " + quoted(label) + ")?.querySelector('input');"
                 "if (!field) return 'no field';"
                 "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, " +
                     quoted(value) + ");"
                 "field.dispatchEvent(new Event('input', { bubbles: true })); return 'ok';",
                 timeout);
}

}  // namespace quarvel::test
