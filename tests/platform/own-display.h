// An X display of a test's own with openbox managing it, so that minimising
// and maximising mean what they mean on a desktop without touching the
// display other tests share.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/platform/gtk-helpers.h"

extern char** environ;

namespace quarvel::test {

inline pid_t spawn_process(std::vector<std::string> args, const posix_spawn_file_actions_t* actions = nullptr) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return 0;
  return pid;
}

inline void stop_process(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

class OwnDisplay {
 public:
  // Starts Xvfb and openbox, points DISPLAY at them and initialises GTK.
  // False when any of it fails.
  bool start() {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    // Both end with the thread that starts them (the test's main thread), so a
    // test that aborts leaves no display behind holding its output open.
    xvfb_ = spawn_process({"setpriv", "--pdeathsig", "KILL", "--", "Xvfb", "-displayfd", "3", "-screen", "0",
                           "1920x1080x24", "-nolisten", "tcp"},
                          &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    char c = 0;
    while (xvfb_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return false;
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    openbox_ = spawn_process({"setpriv", "--pdeathsig", "KILL", "--", "openbox", "--sm-disable"});
    if (openbox_ <= 0 || !gtk_init_check(nullptr, nullptr)) return false;
    // GDK asks for the window manager only now and then: wait for its mark on the root window.
    return spin_until([] {
      guchar* data = nullptr;
      const bool present = gdk_property_get(gdk_get_default_root_window(),
                                            gdk_atom_intern_static_string("_NET_SUPPORTING_WM_CHECK"), GDK_NONE, 0, 1,
                                            FALSE, nullptr, nullptr, nullptr, &data);
      g_free(data);
      return present;
    });
  }

  void stop() {
    stop_process(openbox_);
    stop_process(xvfb_);
    openbox_ = xvfb_ = 0;
  }

 private:
  pid_t xvfb_ = 0;
  pid_t openbox_ = 0;
};

// A whole test program's own display: started before its first test and
// stopped after its last (::testing::AddGlobalTestEnvironment).
class OwnDisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(display_.start()); }
  void TearDown() override { display_.stop(); }

 private:
  OwnDisplay display_;
};

}  // namespace quarvel::test
