// Putting the real window away with "close to tray" on (the whole start-up
// in this process, on a display of the test's own that openbox manages, so
// that minimising means what it means on a desktop): the window hides only
// while the session's StatusNotifier watcher has a tray host to show the
// icon that brings it back, and is minimised otherwise; a hidden window
// comes back, minimised, when the tray host goes, and a window on screen
// stays as it is. Readings of the tray host arrive in any order; only the
// answer to the latest question counts.
#include "launcher/platform/tray.h"
#include "tests/platform/gtk-helpers.h"
#include "tests/platform/own-display.h"
#include "tests/platform/program-page.h"
#include "tests/platform/status-notifier-watcher.h"
#include "tests/support/temp-dir.h"

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <vector>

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

// One close of a window on screen, once the program has heard of a tray
// host: whether it hid the window. (A close that minimised it would leave
// it shown.)
bool close_hides() {
  close_window();
  if (!eventually([] { return !window_visible() || minimised(); })) return false;
  return !window_visible();
}

// The program has taken in what the watcher last told it: its answer waits
// on the main context before anything posted there after the round trip.
bool program_heard(test::StatusNotifierWatcher& watcher, int reads_before) {
  if (!watcher.wait_for_host_reads(reads_before) || !test::round_trip_to_watcher()) return false;
  on_main([] {});
  on_main([] {});  // an answer passed on once more inside the main loop
  return true;
}

// A tray host registers with the watcher (or goes), and the program has
// heard it. The program must have no read of the watcher on its way.
bool host_changed_and_heard(test::StatusNotifierWatcher& watcher, bool registered) {
  const int reads = watcher.host_reads();
  watcher.set_host_registered(registered);
  return program_heard(watcher, reads);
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
      // The program reads the watcher once it comes on the bus: no host yet.
      ASSERT_TRUE(program_heard(watcher, 0));
      // Once the program has heard of the host, a close hides.
      ASSERT_TRUE(host_changed_and_heard(watcher, true));
      ASSERT_TRUE(close_hides());

      // The host goes: the hidden window comes back minimised, and a close
      // with a watcher but no host minimises.
      ASSERT_TRUE(host_changed_and_heard(watcher, false));
      ASSERT_TRUE(eventually(minimised));
      ASSERT_TRUE(restored());
      close_window();
      ASSERT_TRUE(eventually(minimised));
      ASSERT_TRUE(restored());

      ASSERT_TRUE(host_changed_and_heard(watcher, true));
      ASSERT_TRUE(close_hides());
    }
    // The watcher leaves the bus with its host: the window comes back minimised.
    ASSERT_TRUE(eventually(minimised));
    ASSERT_TRUE(restored());
    EXPECT_TRUE(program_ends());
  });
  EXPECT_EQ(status, 0);
}

bool window_state(GdkWindowState state) {
  return on_main([state] {
    GtkWindow* window = main_window();
    GdkWindow* gdk = window != nullptr ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
    return gdk != nullptr && (gdk_window_get_state(gdk) & state) != 0;
  });
}

// The window manager takes the window's requests in order: once a request
// sent now has shown in the window's state, any sent before it (a minimise)
// has shown too.
bool window_manager_caught_up() {
  on_main([] { gtk_window_maximize(main_window()); });
  if (!eventually([] { return window_state(GDK_WINDOW_STATE_MAXIMIZED); })) return false;
  on_main([] { gtk_window_unmaximize(main_window()); });
  return eventually([] { return !window_state(GDK_WINDOW_STATE_MAXIMIZED); });
}

TEST_F(TrayClose, AWindowOnScreenStaysAsItIsWhenTheTrayHostGoes) {
  const int status = test::run_program({QUARVEL_PROGRAM}, [] {
    test::StatusNotifierWatcher watcher(true);
    ASSERT_TRUE(watcher.owned());
    // The program reads the watcher once it comes on the bus: a host.
    ASSERT_TRUE(program_heard(watcher, 0));
    ASSERT_TRUE(close_hides());
    ASSERT_TRUE(restored());

    ASSERT_TRUE(host_changed_and_heard(watcher, false));
    ASSERT_TRUE(window_manager_caught_up());
    EXPECT_TRUE(window_visible());
    EXPECT_FALSE(minimised());

    // Without a host a close minimises: the program did hear that it went.
    close_window();
    ASSERT_TRUE(eventually(minimised));
    ASSERT_TRUE(restored());
    EXPECT_TRUE(program_ends());
  });
  EXPECT_EQ(status, 0);
}

// The watch on its own, in this test's main loop: two questions are asked,
// and the answer to the first comes after the answer to the second.
TEST(TrayHostWatch, ALateAnswerToAnEarlierQuestionDoesNotOverrideANewerOne) {
  test::StatusNotifierWatcher watcher(false);
  ASSERT_TRUE(watcher.owned());
  const int reads = watcher.host_reads();
  std::vector<bool> changes;
  TrayHostWatch watch([&](bool present) { changes.push_back(present); });
  EXPECT_FALSE(watch.present());
  // Read once at the start, and once when the watch learns the watcher's name.
  ASSERT_TRUE(test::spin_until([&] { return watcher.host_reads() >= reads + 2; }));

  watcher.hold_host_reads(true);
  for (std::size_t asked = 1; asked <= 2; ++asked) {
    watcher.set_host_registered(true);
    ASSERT_TRUE(test::spin_until([&] { return watcher.held_reads() == asked; }));
  }
  watcher.answer_held_read(1, true);
  ASSERT_TRUE(test::spin_until([&] { return watch.present(); }));

  watcher.answer_held_read(0, false);
  ASSERT_TRUE(test::round_trip_to_watcher());
  for (int posted = 0; posted < 2; ++posted) {
    bool ran = false;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer done) {
          *static_cast<bool*>(done) = true;
          return G_SOURCE_REMOVE;
        },
        &ran, nullptr);
    ASSERT_TRUE(test::spin_until([&] { return ran; }));
  }
  EXPECT_TRUE(watch.present());
  EXPECT_EQ(changes, std::vector<bool>{true});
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
