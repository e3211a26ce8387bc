// Friends and messages in the real program against the demo service: the
// launcher is signed in as one account while other accounts act through the
// service's API. A friend request and a message raise their toasts and
// counters, the reply reaches the other account, and removing a friend asks
// first through the web view's own confirmation dialog, which the window
// shows and which answers both ways.
#include "tests/platform/demo-service-beside.h"
#include "tests/platform/own-display.h"
#include "tests/support/temp-dir.h"

#include <gtk/gtk.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace quarvel::test {
namespace {

class DesktopEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    use_home(home_.path());
    ASSERT_TRUE(display_.start());
  }
  void TearDown() override { display_.stop(); }

  static std::filesystem::path config() { return home_.path() / "config"; }

 private:
  static inline TempDir home_;
  OwnDisplay display_;
};
const auto* const kDesktop = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

// Another account of the demo service, acting through its API.
struct Account {
  std::string url;
  std::string token;
  std::string id;

  Account(const DemoService& service, const std::string& login) : url(service.url()) {
    const nlohmann::json body = {{"login", login},
                                 {"password", "quarvel-pass"},
                                 {"client", "launcher"},
                                 {"device_id", "dev-00000000000000000000000000000000"}};
    const auto answer = nlohmann::json::parse(http("POST", url + "/v1/auth/login", body.dump()).body, nullptr, false);
    token = answer.value("access_token", "");
    id = answer.is_object() && answer.contains("user") ? answer["user"].value("id", "") : "";
  }

  Answer call(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr) const {
    return http(method, url + path, body.is_null() ? "" : body.dump(), token);
  }
};

int sockets_of(const DemoService& service, const std::string& username) {
  const auto users = control(service, "GET", "connections")["users"];
  return users.contains(username) ? users[username].value("sockets", 0) : 0;
}

// "METHOD path" of every request in the service's log that matches `method`.
std::vector<std::string> requests(const DemoService& service, const std::string& method) {
  std::vector<std::string> found;
  for (const auto& request : control(service, "GET", "requests")) {
    if (request.value("method", "") == method) found.push_back(method + " " + request.value("path", ""));
  }
  return found;
}

// Whether a toast holds `text`.
// A service name as the page puts it into a sentence: between first-strong
// isolate marks, so that its direction cannot turn the words around it.
std::string isolated(const std::string& name) { return "\u2068" + name + "\u2069"; }

bool toast_says(const std::string& text) {
  return page("return [...document.querySelectorAll('.toast')].some((t) => t.textContent.includes(" + quoted(text) +
              "));") == "true";
}

std::string counter(const std::string& route) { return text_of(".nav-item[href='#" + route + "'] .count"); }

// ---- the script dialog that the window shows ----

// Main thread: every widget of every toplevel, internal children included.
void collect(GtkWidget* widget, std::vector<GtkWidget*>& out) {
  out.push_back(widget);
  if (!GTK_IS_CONTAINER(widget)) return;
  gtk_container_forall(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer data) { collect(child, *static_cast<std::vector<GtkWidget*>*>(data)); }, &out);
}

std::vector<GtkWidget*> all_widgets() {
  std::vector<GtkWidget*> out;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it != nullptr; it = it->next) collect(GTK_WIDGET(it->data), out);
  g_list_free(windows);
  return out;
}

// A label's or button's text without its mnemonic marks.
std::string plain(const char* text) {
  std::string out;
  for (const char* c = text; c != nullptr && *c != '\0'; ++c) {
    if (*c != '_') out += *c;
  }
  return out;
}

// Whether a shown label reads `text`.
bool dialog_shows(const std::string& text) {
  return on_main([&] {
    for (GtkWidget* widget : all_widgets()) {
      if (GTK_IS_LABEL(widget) && gtk_widget_is_visible(widget) &&
          plain(gtk_label_get_text(GTK_LABEL(widget))) == text) {
        return true;
      }
    }
    return false;
  });
}

// Presses the shown dialog button that reads one of `names`; false when none does.
bool answer_dialog(const std::vector<std::string>& names) {
  return on_main([&] {
    for (GtkWidget* widget : all_widgets()) {
      if (!GTK_IS_BUTTON(widget) || !gtk_widget_is_visible(widget)) continue;
      const std::string label = plain(gtk_button_get_label(GTK_BUTTON(widget)));
      for (const auto& name : names) {
        if (label == name) {
          gtk_button_clicked(GTK_BUTTON(widget));
          return true;
        }
      }
    }
    return false;
  });
}

const std::vector<std::string> kCancel = {"Cancel", "Отмена", "Отменить"};
const std::vector<std::string> kAccept = {"OK", "ОК"};

const std::string kVeraRow =
    "[...document.querySelectorAll('.friend-row')].find((r) => r.textContent.includes('Вера Ли'))";

class SocialProgram : public ::testing::Test {
 protected:
  void SetUp() override { forget_refresh_token(); }
  TempDir scratch_;
};

TEST_F(SocialProgram, RequestsAndMessagesArriveLiveRepliesReachTheFriendAndRemovalAsksFirst) {
  DemoService service({scratch_.path() / "service"});
  ASSERT_FALSE(service.url().empty());
  write_settings(DesktopEnvironment::config(), service.url(), false);

  EXPECT_EQ(
      run_program(
          {QUARVEL_PROGRAM},
          [&] {
            ASSERT_NO_FATAL_FAILURE(sign_in_as_demo());
            ASSERT_TRUE(eventually([&] { return sockets_of(service, "demo") == 1; }));
            EXPECT_TRUE(eventually([] { return counter("/messages") == "\"3\""; }));

            // A stranger asks to be friends.
            const Account egor(service, "egor_dev");
            EXPECT_EQ(egor.call("POST", "/v1/friends/requests", {{"username", "demo"}}).status, 200);
            EXPECT_TRUE(
                eventually([] { return toast_says(isolated("Егор из студии") + " хочет добавить вас в друзья"); }));
            EXPECT_TRUE(eventually([] { return counter("/friends") == "\"2\""; }));

            // A friend writes; the launcher is on another page.
            const Account anna(service, "anna_k");
            EXPECT_EQ(anna.call("POST", "/v1/messages/u-demo", {{"body", "Заходи в лобби"}}).status, 201);
            EXPECT_TRUE(eventually([] { return toast_says("Анна КоролёваЗаходи в лобби"); }));
            EXPECT_TRUE(eventually([] { return counter("/messages") == "\"4\""; }));

            // The reply, typed into the open conversation.
            page("location.hash = '#/messages/u-anna';");
            ASSERT_TRUE(eventually([] {
              return page(
                         "return [...document.querySelectorAll('.bubble')].some((b) => "
                         "b.textContent.startsWith('Заходи в лобби'));") == "true";
            }));
            EXPECT_TRUE(eventually([] { return counter("/messages") == "\"1\""; }));
            EXPECT_EQ(
                page("const input = document.querySelector('.chat-input input');"
                     "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, 'Уже иду');"
                     "input.dispatchEvent(new Event('input', { bubbles: true }));"
                     "input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));"
                     "return 'ok';"),
                "\"ok\"");
            EXPECT_TRUE(eventually([] {
              return page(
                         "const mine = [...document.querySelectorAll('.bubble.mine')];"
                         "return mine.length === 2 && mine[1].textContent.startsWith('Уже иду');") == "true";
            }));
            const auto history = nlohmann::json::parse(anna.call("GET", "/v1/messages/u-demo").body, nullptr, false);
            ASSERT_TRUE(history.is_array() && !history.empty());
            EXPECT_EQ(history.back().value("body", ""), "Уже иду");
            EXPECT_EQ(history.back().value("sender_id", ""), "u-demo");

            // Removing a friend asks in the window's own dialog.
            page("location.hash = '#/friends';");
            ASSERT_TRUE(eventually([] { return page("return " + kVeraRow + " !== undefined;") == "true"; }));
            control(service, "DELETE", "requests");
            EXPECT_EQ(press("Удалить из друзей", kVeraRow), "\"ok\"");
            EXPECT_TRUE(eventually([] { return dialog_shows("Удалить " + isolated("Вера Ли") + " из друзей?"); }));
            EXPECT_TRUE(answer_dialog(kCancel));
            EXPECT_TRUE(eventually([] { return !dialog_shows("Удалить " + isolated("Вера Ли") + " из друзей?"); }));
            EXPECT_EQ(requests(service, "DELETE"), std::vector<std::string>{});

            EXPECT_EQ(press("Удалить из друзей", kVeraRow), "\"ok\"");
            EXPECT_TRUE(eventually([] { return dialog_shows("Удалить " + isolated("Вера Ли") + " из друзей?"); }));
            EXPECT_TRUE(answer_dialog(kAccept));
            EXPECT_TRUE(eventually([] { return page("return " + kVeraRow + " === undefined;") == "true"; }));
            EXPECT_EQ(requests(service, "DELETE"), std::vector<std::string>{"DELETE /v1/friends/u-vera"});

            EXPECT_EQ(press("Закрыть"), "\"ok\"");
          }),
      0);
}

}  // namespace
}  // namespace quarvel::test
