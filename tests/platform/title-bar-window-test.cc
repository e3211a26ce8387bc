// The title bar in the real window (the whole start-up in this process, on a
// display of the test's own that openbox manages, so that maximising means
// what it means on a desktop): a double press on it, as the pointer gives it
// through the X server, maximises the window, and another restores it.
#include "tests/platform/own-display.h"
#include "tests/platform/program-page.h"
#include "tests/support/temp-dir.h"

#include <gtk/gtk.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

namespace quarvel::platform {
namespace {

using test::eventually;
using test::main_window;
using test::on_main;

const auto* const kDesktop = ::testing::AddGlobalTestEnvironment(new test::OwnDisplayEnvironment);

class TitleBarWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::system("xdotool version >/dev/null 2>&1"), 0) << "xdotool is needed (scripts/setup.sh)";
    // The system's double-click time, which the web view counts presses by,
    // made long enough that a loaded machine still delivers both presses of
    // one double press within it.
    g_object_set(gtk_settings_get_default(), "gtk-double-click-time", 5000, nullptr);
    test::use_home(home_.path());
    // Nothing listens there: the sign-in screen with its title bar is enough.
    test::write_settings(home_.path() / "config", "http://127.0.0.1:9", false);
  }

  test::TempDir home_;
};

bool maximised() {
  return on_main([] {
    GtkWindow* window = main_window();
    GdkWindow* gdk = window != nullptr ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
    return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  });
}

// Where on the screen the middle of the title bar's empty stretch is, as
// "X Y"; "" while the page has no title bar.
std::string title_bar_point() {
  const auto rect = nlohmann::json::parse(
      test::page("const bar = document.querySelector('.titlebar'); const brand = bar?.querySelector('.brand');"
                 "if (!bar || !brand) return null; const b = bar.getBoundingClientRect();"
                 "const r = brand.getBoundingClientRect();"
                 "return { x: Math.round(r.right + 60), y: Math.round(b.top + b.height / 2) };"),
      nullptr, false);
  if (!rect.is_object()) return "";
  const auto origin = on_main([] {
    int x = 0;
    int y = 0;
    GtkWindow* window = main_window();
    GdkWindow* gdk = window != nullptr ? gtk_widget_get_window(gtk_bin_get_child(GTK_BIN(window))) : nullptr;
    if (gdk != nullptr) gdk_window_get_origin(gdk, &x, &y);
    return std::pair{x, y};
  });
  return std::to_string(origin.first + rect["x"].get<int>()) + " " +
         std::to_string(origin.second + rect["y"].get<int>());
}

// Two presses of the primary button in quick succession at `point`.
bool double_press(const std::string& point) {
  const std::string command = "xdotool mousemove --sync " + point + " click --repeat 2 --delay 60 1";
  return std::system(command.c_str()) == 0;
}

TEST_F(TitleBarWindow, DoublePressOnTheTitleBarMaximisesAndAnotherRestores) {
  const int status = test::run_program({QUARVEL_PROGRAM}, [] {
    ASSERT_TRUE(eventually([] { return test::shows(".titlebar .brand"); }));
    ASSERT_FALSE(maximised());

    std::string point = title_bar_point();
    ASSERT_NE(point, "");
    ASSERT_TRUE(double_press(point));
    ASSERT_TRUE(eventually(maximised));

    // The window has moved and grown: the title bar stands elsewhere now.
    ASSERT_TRUE(eventually([&] { return (point = title_bar_point()) != ""; }));
    ASSERT_TRUE(double_press(point));
    ASSERT_TRUE(eventually([] { return !maximised(); }));
    test::close_window();
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace quarvel::platform
