// The settings page in the real program against the demo service, operated
// through its DOM: the Discord switch reaches a stand-in Discord socket, the
// star-field switch removes the canvas, the start-with-the-system switch
// creates and removes the desktop session's autostart entry, a folder
// chosen in the real GTK folder dialog (answered here) receives the next
// install, and "close to tray" decides whether closing hides the window (a
// stand-in tray host shows its icon) or ends the program.
#include "quarvel/build-config.h"
#include "tests/platform/program-page.h"
#include "tests/platform/status-notifier-watcher.h"
#include "tests/support/demo-service.h"
#include "tests/support/fake-discord.h"
#include "tests/support/temp-dir.h"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace quarvel::platform {
namespace {

// GTK's file chooser, once it has listed a folder, leaves a 16 KiB GLib
// buffer without a reference at exit, and the leak checker's unwinder cannot
// see past GLib to tell it from a leak of ours; the sanitizer build leaves
// the folder dialog to the plain build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kDriveFolderDialog = false;
#else
constexpr bool kDriveFolderDialog = true;
#endif

using nlohmann::json;
namespace fs = std::filesystem;

const std::string kGame = "orbit-arena";

using test::eventually;
using test::page;
using test::quoted;
using test::shows;

// The check box of the switch row whose label starts with `label`.
std::string switch_box(const std::string& label) {
  return "[...document.querySelectorAll('label')].find((l) => l.textContent.startsWith(" + quoted(label) +
         "))?.querySelector('input[type=checkbox]')";
}

// "true" / "false", or "null" while the row is not there.
std::string switch_state(const std::string& label) {
  return page("return " + switch_box(label) + "?.checked ?? null;");
}

std::string flip(const std::string& label) {
  return page("const box = " + switch_box(label) + "; if (!box) return 'no switch'; box.click(); return 'ok';");
}

// Presses the button whose text starts with `name` (or whose accessible
// label is `name`) after the call has answered, since a press may end the
// program.
std::string press(const std::string& name) {
  return page("const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith(" +
              quoted(name) + ") || b.getAttribute('aria-label') === " + quoted(name) +
              "); if (!button) return 'no button'; if (button.disabled) return 'disabled';"
              " setTimeout(() => button.click(), 20); return 'ok';");
}

bool toast_shown(const std::string& title) {
  return page("return [...document.querySelectorAll('.toast')].some((t) => t.textContent.includes(" + quoted(title) +
              "));") == "true";
}

// Main thread: the folder dialog the page opened, if it is up.
GtkFileChooser* folder_dialog() {
  GtkFileChooser* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it != nullptr; it = it->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
      found = GTK_FILE_CHOOSER(it->data);
    }
  }
  g_list_free(windows);
  return found;
}

// Picks `folder` in the open folder dialog as a user does; answers the
// dialog's title, or nothing when no dialog showed up.
std::optional<std::string> answer_folder_dialog(const fs::path& folder) {
  if (!eventually([] { return test::on_main([] { return folder_dialog() != nullptr; }); })) return std::nullopt;
  const std::string title = test::on_main([&] {
    GtkFileChooser* dialog = folder_dialog();
    EXPECT_EQ(gtk_file_chooser_get_action(dialog), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    gtk_file_chooser_set_current_folder(dialog, folder.c_str());
    return std::string(gtk_window_get_title(GTK_WINDOW(dialog)));
  });
  // The dialog takes the folder once it has looked at it.
  const bool there = eventually([&] {
    return test::on_main([&] {
      char* chosen = gtk_file_chooser_get_filename(folder_dialog());
      const bool same = chosen != nullptr && folder == chosen;
      g_free(chosen);
      return same;
    });
  });
  EXPECT_TRUE(there) << test::on_main([] {
    char* current = gtk_file_chooser_get_current_folder(folder_dialog());
    std::string text = current != nullptr ? current : "(none)";
    g_free(current);
    return text;
  });
  test::on_main([] { gtk_dialog_response(GTK_DIALOG(folder_dialog()), GTK_RESPONSE_ACCEPT); });
  return title;
}

bool activity_is(const test::DiscordFrame& frame, const json& activity) {
  const json body = json::parse(frame.body, nullptr, false);
  if (body.is_discarded() || body.value("cmd", "") != "SET_ACTIVITY") return false;
  const json& sent = body["args"]["activity"];
  if (activity.is_null()) return sent.is_null();
  return sent.is_object() && sent.value("details", "") == activity["details"] &&
         sent.value("state", "") == activity["state"];
}

class SettingsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    test::use_home(home_.path());
    fs::create_directory(home_.path() / "elsewhere");
  }

  fs::path config() const { return home_.path() / "config"; }
  json saved_settings() const {
    const json value = json::parse(test::read_file(config() / build::kAppIdentifier / "settings.json"), nullptr, false);
    return value.is_discarded() ? json::object() : value;
  }
  bool saved(const char* key, const json& value) const {
    const json settings = saved_settings();
    return settings.contains(key) && settings[key] == value;
  }

  test::TempDir home_;
};

TEST_F(SettingsWindow, EverySwitchAndTheLibraryFolderTakeEffectInTheRunningProgram) {
  test::FakeDiscord discord(home_.path() / "runtime", 0);
  test::StatusNotifierWatcher tray;
  ASSERT_TRUE(tray.owned());
  test::DemoService::use_test_key(home_.path() / "service");
  test::DemoService service({home_.path() / "service"});
  ASSERT_FALSE(service.url().empty()) << testing::PrintToString(service.output());
  test::write_settings(config(), service.url(), false);
  const fs::path autostart_entry = config() / "autostart" / (std::string(build::kAppIdentifier) + ".desktop");
  const fs::path elsewhere = home_.path() / "elsewhere";

  EXPECT_EQ(test::run_program(
                {QUARVEL_PROGRAM},
                [&] {
                  ASSERT_TRUE(eventually([] { return shows(".auth-screen"); }));
                  ASSERT_EQ(test::fill("Почта или имя пользователя", "demo"), "\"ok\"");
                  ASSERT_EQ(test::fill("Пароль", "quarvel-demo"), "\"ok\"");
                  ASSERT_EQ(press("Войти"), "\"ok\"");
                  ASSERT_TRUE(eventually([] { return shows(".shell"); }));
                  page("location.hash = '#/settings'; return true;");
                  ASSERT_TRUE(eventually([] { return switch_state("Статус в Discord") == "true"; }));

                  // Discord: the idle presence from the start, cleared when switched off, back when on.
                  const json idle = {{"details", "В лаунчере"}, {"state", "Quarvel"}};
                  ASSERT_TRUE(discord.wait([](const auto& c) { return !c.empty() && c[0].frames.size() >= 2; }));
                  EXPECT_TRUE(activity_is(discord.frames()[1], idle)) << discord.frames()[1].body;
                  EXPECT_EQ(flip("Статус в Discord"), "\"ok\"");
                  ASSERT_TRUE(discord.wait([](const auto& c) { return !c.empty() && c[0].frames.size() >= 3; }));
                  EXPECT_TRUE(activity_is(discord.frames()[2], nullptr)) << discord.frames()[2].body;
                  EXPECT_TRUE(eventually([&] { return switch_state("Статус в Discord") == "false"; }));
                  EXPECT_EQ(flip("Статус в Discord"), "\"ok\"");
                  ASSERT_TRUE(discord.wait([](const auto& c) { return !c.empty() && c[0].frames.size() >= 4; }));
                  EXPECT_TRUE(activity_is(discord.frames()[3], idle)) << discord.frames()[3].body;

                  // The star field goes with its switch.
                  EXPECT_TRUE(shows("canvas.qv-starfield"));
                  EXPECT_EQ(flip("Звёздное небо"), "\"ok\"");
                  EXPECT_TRUE(eventually([] { return !shows("canvas.qv-starfield"); }));
                  EXPECT_TRUE(saved("starfield", false));

                  // Start with the system: the desktop session's autostart entry comes and goes.
                  EXPECT_EQ(switch_state("Запускать вместе с системой"), "false");
                  EXPECT_EQ(flip("Запускать вместе с системой"), "\"ok\"");
                  EXPECT_TRUE(eventually([&] { return switch_state("Запускать вместе с системой") == "true"; }));
                  const std::string entry = test::read_file(autostart_entry);
                  EXPECT_NE(entry.find("Exec="), std::string::npos) << entry;
                  EXPECT_NE(entry.find("--minimized"), std::string::npos) << entry;
                  EXPECT_EQ(flip("Запускать вместе с системой"), "\"ok\"");
                  EXPECT_TRUE(eventually([&] { return switch_state("Запускать вместе с системой") == "false"; }));
                  EXPECT_FALSE(fs::exists(autostart_entry));

                  if (kDriveFolderDialog) {
                    // A folder picked in the real folder dialog receives the next install.
                    EXPECT_EQ(press("Изменить"), "\"ok\"");
                    EXPECT_EQ(answer_folder_dialog(elsewhere), "Папка для игр");
                    EXPECT_TRUE(eventually([] { return toast_shown("Папка изменена"); }));
                    EXPECT_TRUE(saved("library_dir", elsewhere.string())) << saved_settings().dump();
                    page("location.hash = '#/games/" + kGame + "'; return true;");
                    ASSERT_TRUE(eventually([] { return press("Установить · ") == "\"ok\""; }));
                    EXPECT_TRUE(eventually([] { return toast_shown("Готово к игре"); }));
                    EXPECT_TRUE(fs::exists(elsewhere / kGame / "bin" / kGame)) << (elsewhere / kGame);
                    EXPECT_FALSE(fs::exists(home_.path() / "data" / build::kAppIdentifier / "games" / kGame));
                  }

                  // Close to tray on, with a tray host: closing hides the window and the program runs on.
                  page("location.hash = '#/settings'; return true;");
                  ASSERT_TRUE(eventually([] { return switch_state("Сворачивать в трей при закрытии") == "false"; }));
                  EXPECT_EQ(flip("Сворачивать в трей при закрытии"), "\"ok\"");
                  ASSERT_TRUE(eventually([&] { return saved("close_to_tray", true); }));
                  EXPECT_EQ(press("Закрыть"), "\"ok\"");
                  EXPECT_TRUE(eventually([] { return !test::window_visible(); }));
                  // A round trip through the main loop and the page is the sentinel: an
                  // end of the program that the close set off would have come before it.
                  ASSERT_EQ(page("return 'running';"), "\"running\"");
                  EXPECT_TRUE(test::program_running.load());
                  test::on_main([] { gtk_window_present(test::main_window()); });
                  ASSERT_TRUE(eventually(test::window_visible));

                  // Off: closing ends the program.
                  EXPECT_EQ(flip("Сворачивать в трей при закрытии"), "\"ok\"");
                  ASSERT_TRUE(eventually([&] { return saved("close_to_tray", false); }));
                  EXPECT_EQ(press("Закрыть"), "\"ok\"");
                }),
            0);
}

}  // namespace
}  // namespace quarvel::platform
