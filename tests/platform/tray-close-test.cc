// Putting the real window away with "close to tray" on (the whole start-up
// in this process, on a display of the test's own that openbox manages, so
// that minimising means what it means on a desktop): the window hides only
// while the session's StatusNotifier watcher has a tray host to show the
// icon that brings it back, and is minimised otherwise; a hidden window
// comes back, minimised, when the tray host goes.
#include "tests/platform/own-display.h"
#include "tests/platform/program-page.h"
#include "tests/platform/status-notifier-watcher.h"
#include "tests/support/temp-dir.h"

#include <gtk/gtk.h>

#include <gtest/gtest.h>

namespace quarvel::platform {
namespace {

using test::close_window;
using test::eventually;
using test::main_window;
using test::on_main;
using test::window_visible;

const auto* const kDesktop = ::testing::AddGlobalTestEnvironment(new test::OwnDisplayEnvironment);

class TrayClose : public ::testing::Test {
 protected:
  void SetUp() override {
    test::use_home(home_.path());
    // Nothing listens there: the page needs no service for this.
    test::write_settings(home_.path() / "config", "http://127.0.0.1:9", true);
  }

  test::TempDir home_;
};

bool iconified(GtkWindow* window) {
  GdkWindow* gdk = window != nullptr ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

// Shown, but minimised.
bool minimised() {
  return on_main([] {
    GtkWindow* window = main_window();
    return window != nullptr && gtk_widget_get_visible(GTK_WIDGET(window)) && iconified(window);
  });
}

// Brings the window up as a user would from the taskbar.
bool restored() {
  on_main([] { gtk_window_present(main_window()); });
  return eventually([] { return window_visible() && !minimised(); });
}

// One close from a window on screen: whether it hid the window. A window
// that the last try minimised is brought up first.
bool close_hides() {
  return on_main([] {
    GtkWindow* window = main_window();
    if (window == nullptr) return false;
    if (iconified(window)) {
      gtk_window_present(window);
      return false;
    }
    gtk_window_close(window);
    return !gtk_widget_get_visible(GTK_WIDGET(window));
  });
}

bool program_ends() {
  test::page("await window.__QUARVEL_INTERNALS__.invoke('save_settings', { settings: { close_to_tray: false } });");
  close_window();
  return eventually([] { return !test::program_running.load(); });
}

TEST_F(TrayClose, CloseHidesOnlyWhileATrayHostIsRegisteredAndMinimisesOtherwise) {
  const int status = test::run_program({QUARVEL_PROGRAM}, [] {
    // No watcher on the bus: nothing would show a tray icon.
    close_window();
    ASSERT_TRUE(eventually(minimised));
    ASSERT_TRUE(restored());

    {
      test::StatusNotifierWatcher watcher(false);
      ASSERT_TRUE(watcher.owned());
      watcher.set_host_registered(true);
      // As soon as the program has heard of the host, a close hides.
      ASSERT_TRUE(eventually(close_hides));

      // The host goes: the hidden window comes back minimised, and a close
      // with a watcher but no host minimises.
      watcher.set_host_registered(false);
      ASSERT_TRUE(eventually(minimised));
      ASSERT_TRUE(restored());
      close_window();
      ASSERT_TRUE(eventually(minimised));
      ASSERT_TRUE(restored());

      watcher.set_host_registered(true);
      ASSERT_TRUE(eventually(close_hides));
    }
    // The watcher leaves the bus with its host: the window comes back minimised.
    ASSERT_TRUE(eventually(minimised));
    ASSERT_TRUE(restored());
    EXPECT_TRUE(program_ends());
  });
  EXPECT_EQ(status, 0);
}

TEST_F(TrayClose, HiddenStartWithoutATrayHostIsMinimised) {
  const int status = test::run_program({QUARVEL_PROGRAM, "--minimized"}, [] {
    ASSERT_TRUE(eventually(minimised));
    ASSERT_TRUE(restored());
    EXPECT_TRUE(program_ends());
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace quarvel::platform
