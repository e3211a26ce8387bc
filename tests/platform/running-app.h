// Helpers for tests that run the whole program in their own process (its
// main loop on the main thread) and drive it from another thread.
#pragma once

#include "launcher/platform/main-thread.h"

#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

extern char** environ;

namespace quarvel::test {

// Runs `task` on the main thread and answers its result.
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

// The toplevel that holds the web view (the tray's fallback icon has a
// window of its own). Main thread only.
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

// Polls `done` from the driving thread until it holds or the time is up.
inline bool eventually(const std::function<bool()>& done, int seconds = 10) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Runs `program` with `args` and answers its exit status (-1 when it did not exit normally).
inline int run_program(const std::string& program, std::vector<std::string> args) {
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace quarvel::test
