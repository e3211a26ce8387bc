/*
 * Connects a WebKit view's page to the host through one script message handler. A user script
 * injected at document start on the app origin defines a frozen internals object. Its invoke posts
 * {secret, command, args} as JSON and turns the {ok}/{error} envelope back into a result. Each
 * load draws a fresh secret, and on_message serves only calls from the app origin that carry the
 * committed document's secret. Dotted names go to page or shell commands, other names go to the
 * host as raw text, and events reach native listeners and, through __deliver, the page.
 */
#include "launcher/platform/bridge.h"

#include "launcher/commands/call-text.h"
#include "launcher/platform/main-thread.h"

#include <openssl/crypto.h>
#include <sys/random.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::platform {

// Held by shared pointer so that tasks posted to the main thread can hold it weakly; the signal
// handlers get the raw pointer.
struct Bridge::State {
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* manager = nullptr;
  std::string origin;
  std::string accepted_secret;  // the secret of the document on show
  std::string pending_secret;   // the secret injected into the next document
  HostPort* host = nullptr;
  const launcher::PermissionAuthority* authority = nullptr;
  std::string window_label;
  std::map<std::string, ShellCommand, std::less<>> shell_commands;
  // Page commands are looked up before shell commands of the same key and skip the permission
  // check.
  std::map<std::string, ShellCommand, std::less<>> page_commands;
  std::vector<std::string> page_scripts;
  std::map<std::int64_t, std::string> page_listeners;  // listen id -> event, of the document on show
  std::vector<EventListener> listeners;
  gulong message_handler = 0;
  gulong load_handler = 0;

  bool is_app_uri(std::string_view uri) const {
    return uri.size() > origin.size() && uri.substr(0, origin.size()) == origin && uri[origin.size()] == '/';
  }

  // A linear scan over the document's listen ids, since several ids may name the same event.
  bool page_listens(std::string_view event) const {
    for (const auto& [id, name] : page_listeners) {
      if (name == event) return true;
    }
    return false;
  }
};

namespace {

// Name of the script message handler; the constructor also uses it as the signal detail.
constexpr const char* kHandlerName = "quarvel";

// Fills 32 bytes from getrandom, retrying a call that fails or returns short until every byte is
// set, and returns them as 64 lowercase hex characters.
std::string random_secret() {
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const auto got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (const auto byte : bytes) {
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

// The script is static apart from the secret, which is hex and needs no
// escaping. It keeps its own references to what it uses so that later page
// code cannot reroute a call.
std::string internals_script(const std::string& secret, const std::vector<std::string>& page_scripts) {
  // Each page script runs in its own function, handed the same internals object, after internals
  // has been defined on window.
  std::string scripts;
  for (const auto& body : page_scripts) scripts += "  ((internals) => {\n" + body + "\n  })(internals);\n";
  // postMessage is bound and JSON.stringify and parse are captured before any page code runs.
  // window gets internals as a non-writable, non-configurable property. listen registers its
  // handler locally first and drops it again if event.listen is refused. __deliver is
  // non-enumerable and loops over a copy of the listeners, so a handler may unlisten during
  // delivery.
  return R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.)JS" +
         std::string(kHandlerName) + R"JS(;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify, parse = JSON.parse;
  const secret = ")JS" +
         secret + R"JS(";
  const listeners = new Map();
  let next = 1;
  const invoke = (command, args) =>
    post(stringify({ secret, command: String(command), args: args === undefined ? {} : args })).then((text) => {
      const answer = parse(text);
      if ("ok" in answer) return answer.ok;
      throw answer.error;
    });
  const internals = {
    invoke,
    listen(event, handler) {
      const id = next++;
      const name = String(event);
      listeners.set(id, { event: name, handler });
      return invoke("event.listen", { event: name, handler: id }).then(
        () => id,
        (error) => {
          listeners.delete(id);
          throw error;
        });
    },
    unlisten(id) {
      const entry = listeners.get(id);
      listeners.delete(id);
      if (!entry) return Promise.resolve(null);
      return invoke("event.unlisten", { event: entry.event, eventId: id });
    },
  };
  Object.defineProperty(internals, "__deliver", {
    value(event, text) {
      const payload = parse(text);
      for (const entry of [...listeners.values()]) {
        if (entry.event !== event) continue;
        try { entry.handler(payload); } catch (error) { console.error(error); }
      }
    },
  });
  Object.freeze(internals);
  Object.defineProperty(window, ")JS" +
         std::string(kInternalsName) + R"JS(", { value: internals });
)JS" + scripts +
         "})();";
}

void install_script(Bridge::State& state) {
  webkit_user_content_manager_remove_all_scripts(state.manager);
  const std::string allow = state.origin + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(internals_script(state.pending_secret, state.page_scripts).c_str(),
                                                    WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(state.manager, script);
  webkit_user_script_unref(script);
}

// A new document gets a new secret: the script for it is swapped in when its
// load starts, and its secret becomes the accepted one when it commits. Calls
// of the outgoing document (old secret) are refused from then on.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& state = *static_cast<Bridge::State*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    // The new script must be in place before the document's load injects it, so the secret is
    // drawn here. The accepted secret changes only at commit, so the page on show keeps working
    // meanwhile.
    state.pending_secret = random_secret();
    install_script(state);
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    state.accepted_secret = state.pending_secret;
    // Listen ids belong to the outgoing document's internals object, so they are dropped at
    // commit.
    state.page_listeners.clear();
  }
}

// Keeps the reply and its JavaScript context referenced while an answer may still come. Copying is
// deleted, so each reference is released exactly once.
struct PendingReply {
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

void refuse(WebKitScriptMessageReply* reply, const char* message) {
  webkit_script_message_reply_return_error_message(reply, message);
}

CommandReply make_reply(WebKitScriptMessageReply* reply, JSCValue* message) {
  // A worker that answered may drop its copy of the reply after the main
  // thread has sent the answer; the WebKit objects are released on the main
  // thread whichever copy goes last.
  std::shared_ptr<PendingReply> pending(new PendingReply(reply, jsc_value_get_context(message)),
                                        [](PendingReply* done) { run_on_main([done] { delete done; }); });
  return [pending](CommandAnswer answer) {
    run_on_main([pending, answer = std::move(answer)] {
      // An empty answer text is sent as null, so the envelope the page parses is always valid
      // JSON.
      const std::string value = answer.json.empty() ? "null" : answer.json;
      const std::string envelope = std::string(answer.ok ? "{\"ok\":" : "{\"error\":") + value + "}";
      JSCValue* text = jsc_value_new_string(pending->context, envelope.c_str());
      webkit_script_message_reply_return_value(pending->reply, text);
      g_object_unref(text);
    });
  };
}

// Shell commands are named group.command, and any name containing a dot counts as one.
bool is_shell_key(std::string_view command) { return command.find('.') != std::string_view::npos; }

std::string json_text(const std::string& text) { return nlohmann::json(text).dump(); }

// The order matters. Page commands run first, without the permission check. A shell command must
// pass the check for this window, must be registered, and must have no top-level argument nested
// too deep.
void run_shell_command(Bridge::State& state, const std::string& key, const nlohmann::json& args, CommandReply answer) {
  if (const auto page = state.page_commands.find(key); page != state.page_commands.end()) {
    page->second(args, std::move(answer));
    return;
  }
  if (state.authority == nullptr) {
    answer({false, json_text("Command " + key + " not allowed by ACL")});
    return;
  }
  if (auto allowed = state.authority->check(key, state.window_label, true); !allowed) {
    answer({false, json_text(allowed.error())});
    return;
  }
  const auto it = state.shell_commands.find(key);
  if (it == state.shell_commands.end()) {
    answer({false, json_text("Command " + key + " is not supported on this platform")});
    return;
  }
  // Only top-level members are tested, one by name, so the error can say which argument is too
  // deep; non-object args skip this test.
  if (args.is_object()) {
    for (const auto& [name, value] : args.items()) {
      if (!launcher::is_too_deep(value)) continue;
      answer({false, json_text("invalid args `" + name + "` for command `" + key +
                               "`: " + std::string(launcher::kTooDeepDescription))});
      return;
    }
  }
  it->second(args, std::move(answer));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto& state = *static_cast<Bridge::State*>(data);
  const char* uri = webkit_web_view_get_uri(state.view);
  // A message from a page off the app origin, or one not sent as a string, is refused before any
  // parsing.
  if (uri == nullptr || !state.is_app_uri(uri) || !jsc_value_is_string(message)) {
    refuse(reply, "refused");
    return TRUE;
  }
  // The arguments stay text: a release of many files never becomes a tree
  // of values here; the command reads them as far as it needs.
  char* raw_text = jsc_value_to_string(message);
  // A null conversion becomes empty text.
  std::string raw(raw_text != nullptr ? raw_text : "");
  g_free(raw_text);
  const auto call = launcher::split_call_text(raw);
  const auto& head = call.head;
  if (!head.is_object() || !head.contains("command") || !head["command"].is_string()) {
    refuse(reply, "refused");
    return TRUE;
  }
  const std::string command = head["command"].get<std::string>();
  const auto* secret =
      head.contains("secret") && head["secret"].is_string() ? &head["secret"].get_ref<const std::string&>() : nullptr;
  // Compares in constant time over equal lengths. An empty accepted secret never matches, so
  // nothing is served before the first commit.
  const bool own_page = secret != nullptr && !state.accepted_secret.empty() &&
                        secret->size() == state.accepted_secret.size() &&
                        CRYPTO_memcmp(secret->data(), state.accepted_secret.data(), secret->size()) == 0;
  if (!own_page) {
    // Another frame, or a caller without this document's secret.
    if (is_shell_key(command)) {
      // For a dotted name, the refusal carries the permission check's own error text. The check's
      // last argument is false here, whereas run_shell_command passes true.
      const std::string refusal = state.authority != nullptr
                                      ? state.authority->check(command, state.window_label, false).error()
                                      : "Command " + command + " not allowed by ACL";
      refuse(reply, refusal.c_str());
    } else {
      refuse(reply, "refused");
    }
    return TRUE;
  }

  // Only the arguments' text is kept, and the full message text is released before the command
  // runs; missing args become {}.
  std::string args = call.args ? std::string(*call.args) : "{}";
  raw = std::string();
  auto answer = make_reply(reply, message);
  if (is_shell_key(command)) {
    // Shell commands get their arguments parsed into a tree, while host commands get the raw text.
    run_shell_command(state, command, launcher::parse_args_text(args), std::move(answer));
    return TRUE;
  }
  if (state.host == nullptr) {
    answer({false, json_text("no host")});
    return TRUE;
  }
  state.host->dispatch_text(command, std::move(args), std::move(answer));
  return TRUE;
}

// Native listeners hear every event. The page hears only the events it listens for, and only while
// an app-origin document is shown.
void deliver(Bridge::State& state, const std::string& event, const std::string& payload) {
  for (const auto& listener : state.listeners) listener(event, payload);
  const char* uri = webkit_web_view_get_uri(state.view);
  if (uri == nullptr || !state.is_app_uri(uri) || !state.page_listens(event)) return;

  // The event name and payload go in as named arguments of the function call, so neither is
  // spliced into the script source; the page parses the payload text itself.
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(payload.c_str()));
  const std::string body = "const i = window." + std::string(kInternalsName) + "; if (i) i.__deliver(event, payload);";
  webkit_web_view_call_async_javascript_function(state.view, body.c_str(), -1, g_variant_builder_end(&arguments),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

// Takes references on the view and the manager for its whole life. It installs the script with a
// first secret before any load and registers the handler. It then connects both signals with the
// raw State pointer, which the destructor disconnects.
Bridge::Bridge(WebKitWebView* view, WebKitUserContentManager* manager, std::string origin)
    : state_(std::make_shared<State>()) {
  state_->view = WEBKIT_WEB_VIEW(g_object_ref(view));
  state_->manager = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager));
  state_->origin = std::move(origin);
  state_->pending_secret = random_secret();
  install_script(*state_);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
  state_->message_handler =
      g_signal_connect(manager, "script-message-with-reply-received::quarvel", G_CALLBACK(on_message), state_.get());
  state_->load_handler = g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state_.get());
  add_event_commands();
}

// The page's subscriptions live in the internals object; the bridge keeps
// which events the document listens to and delivers only those.
void Bridge::add_event_commands() {
  auto* state = state_.get();
  add_shell_command("event.listen", [state](const nlohmann::json& args, CommandReply reply) {
    const auto event = args.find("event");
    const auto handler = args.find("handler");
    if (event == args.end() || !event->is_string() || handler == args.end() || !handler->is_number_integer()) {
      reply({false, json_text("event.listen needs an event name and a handler id")});
      return;
    }
    // Maps handler id to event for the document on show; a repeated id overwrites its event, and
    // the answer echoes the id.
    state->page_listeners[handler->get<std::int64_t>()] = event->get<std::string>();
    reply({true, handler->dump()});
  });
  add_shell_command("event.unlisten", [state](const nlohmann::json& args, CommandReply reply) {
    const auto id = args.find("eventId");
    if (id == args.end() || !id->is_number_integer()) {
      reply({false, json_text("event.unlisten needs the handler id")});
      return;
    }
    // An id that is not registered is ignored.
    state->page_listeners.erase(id->get<std::int64_t>());
    reply({true, "null"});
  });
  // Reaches the state through this because it sends via emit. event.emit and event.emit_to share
  // it, and a target other than this window's label is refused.
  const auto emit_command = [this](const nlohmann::json& args, CommandReply reply) {
    const auto event = args.find("event");
    if (event == args.end() || !event->is_string()) {
      reply({false, json_text("an event name is needed")});
      return;
    }
    if (const auto target = args.find("target"); target != args.end()) {
      if (!target->is_string() || *target != state_->window_label) {
        reply({false, json_text("no window " + target->dump())});
        return;
      }
    }
    const auto payload = args.find("payload");
    // A missing payload is sent as null; otherwise the payload's JSON text is sent.
    emit(event->get<std::string>(), payload == args.end() ? "null" : payload->dump());
    reply({true, "null"});
  };
  add_shell_command("event.emit", emit_command);
  add_shell_command("event.emit_to", emit_command);
}

// Disconnects before unreferencing so no further signal reaches State. A posted emit task may
// still hold State through a locked weak pointer, and the null view makes that task skip delivery.
Bridge::~Bridge() {
  // A destroyed view has already dropped its handlers.
  for (auto [instance, handler] : {std::pair<gpointer, gulong>{state_->manager, state_->message_handler},
                                   std::pair<gpointer, gulong>{state_->view, state_->load_handler}}) {
    if (g_signal_handler_is_connected(instance, handler)) g_signal_handler_disconnect(instance, handler);
  }
  webkit_user_content_manager_unregister_script_message_handler(state_->manager, kHandlerName);
  g_object_unref(state_->manager);
  g_object_unref(state_->view);
  state_->host = nullptr;
  state_->view = nullptr;
}

void Bridge::set_host(HostPort* host) { state_->host = host; }

void Bridge::set_authority(const launcher::PermissionAuthority* authority, std::string window_label) {
  state_->authority = authority;
  state_->window_label = std::move(window_label);
}

// A later key replaces an earlier one, including the built-in event commands.
void Bridge::add_shell_command(std::string key, ShellCommand command) {
  state_->shell_commands.insert_or_assign(std::move(key), std::move(command));
}

void Bridge::add_page_command(std::string key, ShellCommand command) {
  state_->page_commands.insert_or_assign(std::move(key), std::move(command));
}

// Reinstalls the script at once with the pending secret, so the added script reaches the next
// document loaded, not the one on show.
void Bridge::add_page_script(std::string body) {
  state_->page_scripts.push_back(std::move(body));
  install_script(*state_);
}

void Bridge::add_listener(EventListener listener) { state_->listeners.push_back(std::move(listener)); }

bool Bridge::is_app_uri(std::string_view uri) const { return state_->is_app_uri(uri); }

// Callable from any thread. Delivery runs on the main thread and is skipped if the bridge is gone
// by then.
void Bridge::emit(std::string_view event, std::string payload_json) {
  std::weak_ptr<State> weak = state_;
  run_on_main([weak, event = std::string(event), payload = std::move(payload_json)] {
    if (auto state = weak.lock(); state && state->view != nullptr) deliver(*state, event, payload);
  });
}

}  // namespace quarvel::platform
