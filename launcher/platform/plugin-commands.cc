/*
 * Registers the page-callable commands on the window's bridge: native file and folder choosers,
 * native alert and confirm boxes, opening URLs and folders through GIO, restart and exit, the
 * autostart entry, the launching link and the updater. Commands answer through their CommandReply
 * with a success flag and a JSON text. Dialogs and launches answer later from GTK or GIO
 * callbacks, which take a heap copy of the reply and free it after answering. Update checks and
 * installs run on the task pool and share the last found update under a mutex. Two page scripts
 * send outside link clicks and window.alert/confirm to these commands.
 */
#include "launcher/platform/plugin-commands.h"

#include "launcher/base/display-text.h"
#include "launcher/config/autostart.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace quarvel::platform {
namespace {

// The second half of an answer is always JSON text: failed wraps the message as a JSON string, so
// bad travels as "bad" with its quotes, and ok(nullptr) travels as null.
CommandAnswer ok(const nlohmann::json& value) { return {true, value.dump()}; }
CommandAnswer failed(const std::string& text) { return {false, nlohmann::json(text).dump()}; }

// A missing argument and one that is not a string both read as absent, so a number given for
// "title" falls back to the default just as an omitted title does.
std::optional<std::string> text_arg(const nlohmann::json& args, const char* name) {
  const auto it = args.find(name);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only a real JSON true counts; the string "true" or the number 1 reads as false.
bool flag_arg(const nlohmann::json& args, const char* name) {
  const auto it = args.find(name);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// Opens `uri` with the desktop's default handler for it, without blocking
// the main thread.
void launch_default(const std::string& uri, CommandReply reply) {
  // The reply moves to the heap because the callback runs after this function returns; the
  // callback takes it back into a unique_ptr, so it is freed after answering on both success and
  // failure.
  auto* pending = new CommandReply(std::move(reply));
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<CommandReply> reply(static_cast<CommandReply*>(data));
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          (*reply)(ok(nullptr));
          return;
        }
        (*reply)(failed(error != nullptr ? error->message : "no application can open the address"));
        g_clear_error(&error);
      },
      pending);
}

// What the chooser's response needs: the chooser to release, whether a list was asked for, and the
// reply. dialog.open creates it, and on_dialog_response owns and deletes it.
struct DialogCall {
  GtkFileChooserNative* chooser = nullptr;
  bool multiple = false;
  CommandReply reply;
};

// The answer is null unless the user accepted. When accepted, a multiple chooser gives the list of
// paths, and any other chooser gives the first path, or null if none came back.
void on_dialog_response(GtkNativeDialog* dialog, int response, gpointer data) {
  std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
  nlohmann::json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    std::vector<std::string> paths;
    for (GSList* item = files; item != nullptr; item = item->next) {
      // Each filename is copied into a std::string before its GLib buffer is freed; the list
      // itself is freed after the loop.
      paths.emplace_back(static_cast<char*>(item->data));
      g_free(item->data);
    }
    g_slist_free(files);
    if (call->multiple) answer = paths;
    else if (!paths.empty()) answer = paths.front();
  }
  call->reply(ok(answer));
  // Drops the reference that gtk_file_chooser_native_new returned, after the reply has gone; the
  // DialogCall is deleted when the unique_ptr leaves scope.
  g_object_unref(call->chooser);
}

// How much of a page's text a message box shows: all of any question the
// launcher asks, and little enough that the box stays smaller than the
// screen and is laid out at once.
constexpr std::size_t kBoxTextChars = 300;
constexpr std::size_t kBoxTextLines = 10;

// Shows a modal message box over `parent` without blocking the main loop;
// `done` learns whether the user chose "ОК". Its buttons speak the front
// end's language; a question has "Отмена" too.
void show_message_box(GtkWindow* parent, GtkMessageType type, bool question, const std::string& text,
                      std::function<void(bool)> done) {
  // Only the bounded text reaches GTK; the full message is never laid out.
  const std::string shown = launcher::bounded_text(text, kBoxTextChars, kBoxTextLines);
  // The text goes through "%s", so any % in the page's message is shown as it is and is not read
  // as a format.
  GtkWidget* box =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             type, GTK_BUTTONS_NONE, "%s", shown.c_str());
  if (question) gtk_dialog_add_button(GTK_DIALOG(box), "Отмена", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(box), "ОК", GTK_RESPONSE_OK);
  // A word longer than a line (a long name) breaks between characters.
  GList* labels =
      gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))));
  for (GList* item = labels; item != nullptr; item = item->next) {
    if (!GTK_IS_LABEL(item->data)) continue;
    gtk_label_set_line_wrap(GTK_LABEL(item->data), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(item->data), PANGO_WRAP_WORD_CHAR);
  }
  g_list_free(labels);
  // The box copies the parent's title only when there is a parent that has one.
  if (parent != nullptr && gtk_window_get_title(parent) != nullptr) {
    gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(parent));
  }
  // The callback is heap-held and freed here. The box is destroyed before done runs, and any
  // response except OK reports false, whether the user chose the cancel button or closed the box.
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer data) {
                     std::unique_ptr<std::function<void(bool)>> done(static_cast<std::function<void(bool)>*>(data));
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                     (*done)(response == GTK_RESPONSE_OK);
                   }),
                   new std::function<void(bool)>(std::move(done)));
  // Returns without waiting; the choice arrives later through the response signal.
  gtk_widget_show(box);
}

// Opens outside links in the system's handler: a primary click, without Alt
// or Meta, on an http, https, mailto or tel link whose target is "_blank" or
// with Ctrl or Shift held. The page's own handlers go first: a click they
// have taken (default prevented) is left alone.
constexpr const char* kOuterLinksScript = R"JS(
  const invoke = internals.invoke;
  const schemes = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.altKey || event.metaKey) return;
    const link = event.target instanceof Element ? event.target.closest("a[href]") : null;
    if (!(link instanceof HTMLAnchorElement)) return;
    if (link.target.toLowerCase() !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(link.href);
    } catch {
      return;
    }
    if (!schemes.includes(url.protocol)) return;
    event.preventDefault();
    invoke("opener.open_url", { url: url.href }).catch(() => {});
  });
)JS";

// The page's alert shows a native message box and returns at once; its
// confirm asks natively and answers with a promise of the choice.
constexpr const char* kDialogsScript = R"JS(
  const invoke = internals.invoke;
  const text = (message) => (message === undefined ? "" : String(message));
  window.alert = (message) => {
    invoke("page.alert", { message: text(message) }).catch(() => {});
  };
  window.confirm = (message) =>
    invoke("page.confirm", { message: text(message) }).then((answer) => answer === true, () => false);
)JS";

}  // namespace

// The add_* calls only register handlers; none of the commands runs until the page invokes it.
PluginCommands::PluginCommands(MainWindow& window, PluginCommandOptions options)
    : window_(window), options_(std::move(options)) {
  add_dialog();
  add_opener();
  add_process();
  add_autostart();
  add_deep_link();
  add_updater();
  launcher::remove_stale_update_files(options_.program);
}

// The body runs before any member is destroyed. end_downloads stops running installs first.
// tasks_, declared last and so destroyed first, then joins its tasks while downloads_ and options_
// still exist.
PluginCommands::~PluginCommands() { end_downloads(); }

void PluginCommands::end_downloads() { downloads_.discard_all(); }

// {"title", "directory", "multiple", "defaultPath"} -> a path, a list of
// paths (multiple), or null when the user cancels.
void PluginCommands::add_dialog() {
  // The reply moves into a heap DialogCall that on_dialog_response deletes. The title defaults by
  // kind, folder or file, and the chooser starts in defaultPath only when that argument is a
  // string.
  window_.bridge().add_shell_command("dialog.open", [this](const nlohmann::json& args, CommandReply reply) {
    const bool directory = flag_arg(args, "directory");
    const auto title = text_arg(args, "title").value_or(directory ? "Выбор папки" : "Выбор файла");
    auto* chooser = gtk_file_chooser_native_new(
        title.c_str(), window_.window(),
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    auto* call = new DialogCall{chooser, flag_arg(args, "multiple"), std::move(reply)};
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), call->multiple ? TRUE : FALSE);
    if (const auto start = text_arg(args, "defaultPath")) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start->c_str());
    }
    g_signal_connect(chooser, "response", G_CALLBACK(on_dialog_response), call);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });

  auto& bridge = window_.bridge();
  bridge.add_page_script(kDialogsScript);
  // Answers at once, while the box is still open, so the page's alert never waits; the box's
  // result is ignored.
  bridge.add_page_command("page.alert", [this](const nlohmann::json& args, CommandReply reply) {
    show_message_box(window_.window(), GTK_MESSAGE_INFO, false, text_arg(args, "message").value_or(""), [](bool) {});
    reply(ok(nullptr));
  });
  // The reply moves into the box's callback, so the page's promise settles only when the user
  // answers: true for OK, false otherwise.
  bridge.add_page_command("page.confirm", [this](const nlohmann::json& args, CommandReply reply) {
    show_message_box(window_.window(), GTK_MESSAGE_QUESTION, true, text_arg(args, "message").value_or(""),
                     [reply = std::move(reply)](bool accepted) { reply(ok(accepted)); });
  });
}

// Addresses go to the desktop's default handler, never through a shell, and
// only those inside the opener's URL scope.
void PluginCommands::add_opener() {
  auto& bridge = window_.bridge();
  bridge.add_page_script(kOuterLinksScript);
  // Refused when there is no url string, when there is no authority, or when the authority's URL
  // scope rejects the URL, with the scope's own text. Only then is the URL launched
  // asynchronously.
  bridge.add_shell_command("opener.open_url", [this](const nlohmann::json& args, CommandReply reply) {
    const auto url = text_arg(args, "url");
    if (!url) return reply(failed("opener.open_url needs a url"));
    if (options_.authority == nullptr) return reply(failed("Not allowed to open url " + *url));
    if (auto allowed = options_.authority->check_url(*url); !allowed) return reply(failed(allowed.error()));
    launch_default(*url, std::move(reply));
  });
  // Shows the folder that holds the item.
  bridge.add_shell_command("opener.reveal_item_in_dir", [](const nlohmann::json& args, CommandReply reply) {
    const auto path = text_arg(args, "path");
    if (!path || !std::filesystem::path(*path).is_absolute()) return reply(failed("an absolute path is needed"));
    std::error_code error;
    if (!std::filesystem::exists(*path, error)) return reply(failed("no such file: " + *path));
    GFile* folder = g_file_new_for_path(std::filesystem::path(*path).parent_path().c_str());
    char* uri = g_file_get_uri(folder);
    launch_default(uri, std::move(reply));
    g_free(uri);
    g_object_unref(folder);
  });
}

void PluginCommands::add_process() {
  auto& bridge = window_.bridge();
  // Without a restart function the command fails; otherwise the function's result becomes the
  // reply.
  bridge.add_shell_command("process.restart", [this](const nlohmann::json&, CommandReply reply) {
    if (!options_.restart) return reply(failed("restart is not available"));
    auto restarted = options_.restart();
    reply(restarted ? ok(nullptr) : failed(restarted.error()));
  });
  // The reply is sent before exit is called. The code defaults to 0 when it is missing or not an
  // integer: {"code": 2.5} exits with 0.
  bridge.add_shell_command("process.exit", [this](const nlohmann::json& args, CommandReply reply) {
    const auto code = args.find("code");
    reply(ok(nullptr));
    if (options_.exit) options_.exit(code != args.end() && code->is_number_integer() ? code->get<int>() : 0);
  });
}

void PluginCommands::add_autostart() {
  // Builds the Autostart afresh for each command, with kMinimizedArgument as its arguments, or
  // gives nothing when there is no config home.
  const auto entry = [this]() -> std::optional<launcher::Autostart> {
    if (!options_.config_home) return std::nullopt;
    return launcher::Autostart(*options_.config_home, options_.program, {std::string(launcher::kMinimizedArgument)});
  };
  constexpr const char* kNoConfigHome = "no configuration folder for the autostart entry";
  auto& bridge = window_.bridge();
  bridge.add_shell_command("autostart.enable", [entry](const nlohmann::json&, CommandReply reply) {
    const auto autostart = entry();
    if (!autostart) return reply(failed(kNoConfigHome));
    auto done = autostart->enable();
    reply(done ? ok(nullptr) : failed(done.error()));
  });
  bridge.add_shell_command("autostart.disable", [entry](const nlohmann::json&, CommandReply reply) {
    const auto autostart = entry();
    if (!autostart) return reply(failed(kNoConfigHome));
    auto done = autostart->disable();
    reply(done ? ok(nullptr) : failed(done.error()));
  });
  // Answers false, not an error, when there is no config home.
  bridge.add_shell_command("autostart.is_enabled", [entry](const nlohmann::json&, CommandReply reply) {
    const auto autostart = entry();
    reply(ok(autostart && autostart->is_enabled()));
  });
}

void PluginCommands::add_deep_link() {
  // Null when there is no current_link function or when it gives no link.
  window_.bridge().add_shell_command("deep-link.get_current", [this](const nlohmann::json&, CommandReply reply) {
    const auto link = options_.current_link ? options_.current_link() : std::nullopt;
    reply(ok(link ? nlohmann::json(*link) : nlohmann::json(nullptr)));
  });
}

// check remembers what it found; download_and_install installs exactly that,
// so the page never names the package or its signature.
void PluginCommands::add_updater() {
  auto& bridge = window_.bridge();
  // The check runs on the task pool, and the reply is sent from there. A failed check returns
  // before the assignment and keeps the previous result. A successful one, with or without an
  // update, replaces pending_update_ under the lock.
  bridge.add_shell_command("updater.check", [this](const nlohmann::json&, CommandReply reply) {
    tasks_.post([this, reply = std::move(reply)] {
      auto found = launcher::check_for_update(options_.updater, options_.target);
      if (!found) return reply(failed(found.error()));
      std::lock_guard lock(update_mutex_);
      pending_update_ = *found;
      // No update found: the stored update is now empty too, so download_and_install is refused
      // until a later check finds one.
      if (!*found) return reply(ok(nullptr));
      const auto& update = **found;
      reply(ok({{"version", update.version},
                {"current_version", options_.target.current_version},
                {"date", update.date},
                {"body", update.notes}}));
    });
  });
  // Copies the pending update under the lock and installs the copy on the pool, so a check that
  // finishes meanwhile does not change what gets installed. Passing downloads_ lets end_downloads
  // stop the install.
  bridge.add_shell_command("updater.download_and_install", [this](const nlohmann::json&, CommandReply reply) {
    std::optional<launcher::UpdateInfo> update;
    {
      std::lock_guard lock(update_mutex_);
      update = pending_update_;
    }
    if (!update) return reply(failed("no update to install: check for one first"));
    tasks_.post([this, update = std::move(*update), reply = std::move(reply)] {
      auto installed = launcher::download_and_install(options_.updater, update, options_.target.current_version,
                                                      options_.program, &downloads_);
      reply(installed ? ok(nullptr) : failed(installed.error()));
    });
  });
}

}  // namespace quarvel::platform
