#include "launcher/platform/shell.h"

#include "launcher/base/display-text.h"
#include "launcher/base/internal-fault.h"
#include "launcher/config/plugin-settings.h"
#include "launcher/platform/links.h"
#include "launcher/platform/main-window.h"
#include "launcher/platform/plugin-commands.h"
#include "launcher/platform/single-instance.h"
#include "launcher/platform/tray.h"
#include "launcher/platform/url-scheme-registration.h"
#include "launcher/state/app-dirs.h"
#include "quarvel/build-config.h"

#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>

namespace quarvel::platform {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  launcher::EmbeddedAssetTable assets;
  std::span<const unsigned char> icon_png;
  std::optional<launcher::AppContext> context;
  std::string fault;
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context = launcher::build_app_context(job->assets, job->icon_png);
  } catch (const std::exception& error) {
    job->fault = error.what();
  } catch (...) {
    job->fault = "unknown fault";
  }
  return nullptr;
}

std::string current_folder() {
  std::error_code error;
  auto folder = std::filesystem::current_path(error);
  return error ? std::string() : folder.string();
}

std::filesystem::path program_path(const std::vector<std::string>& args) {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) return path;
  return args.empty() ? std::filesystem::path() : std::filesystem::absolute(args.front(), error);
}

// The plugins of the shell, set up in this order when the application is
// built. Those whose work is not on this platform yet only hold their place.
enum class Plugin { single_instance, links, opener, dialogs, process, updater, autostart };
constexpr Plugin kPlugins[] = {Plugin::single_instance, Plugin::links,   Plugin::opener,   Plugin::dialogs,
                               Plugin::process,         Plugin::updater, Plugin::autostart};

class Application {
 public:
  Application(HostPort& host, ShellInputs inputs, launcher::AppContext context)
      : host_(host),
        args_(std::move(inputs.args)),
        program_(program_path(args_)),
        context_(std::move(context)),
        authority_(std::move(context_.capability)),
        links_(launcher::deep_link_schemes(context_.plugins)) {}

  // Step 7: sets the plugins up in order. False when this start handed over
  // to a running instance and must end with status 0.
  bool build() {
    for (const auto plugin : kPlugins) {
      switch (plugin) {
        case Plugin::single_instance: {
          auto claimed = SingleInstance::claim(context_.identifier, StartRequest{args_, current_folder()});
          if (!claimed) launcher::internal_fault("error while running Quarvel: " + claimed.error());
          if (!*claimed) return false;
          instance_ = std::move(*claimed);
          break;
        }
        case Plugin::links:
          // No listener exists yet, so a link that started the program is only recorded.
          links_.examine(args_);
          break;
        case Plugin::opener:
        case Plugin::dialogs:
        case Plugin::process:
        case Plugin::updater:
        case Plugin::autostart: break;
      }
    }
    if (!gtk_init_check(nullptr, nullptr))
      launcher::internal_fault("error while running Quarvel: cannot open the display");
    return true;
  }

  // Step 8: the ready event, then the loop until the application exits.
  int run_loop() {
    loop_ = g_main_loop_new(nullptr, FALSE);
    create_main_window();
    if (auto ready = setup_app(); !ready) launcher::internal_fault("error while setting up Quarvel: " + ready.error());
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    // The process ends without destructors: a package still on its way
    // would stay beside the program.
    plugin_commands_->end_downloads();
    return exit_status_;
  }

 private:
  void create_main_window() {
    MainWindowOptions options;
    options.settings = context_.main_window;
    options.assets = context_.assets.get();
    options.policy = context_.content_security_policy;
    options.scheme = build::kWebScheme;
    options.icon_png = context_.default_window_icon_png;
    options.authority = &authority_;
#ifndef NDEBUG
    options.developer_tools = true;
#endif
    window_ = std::make_unique<MainWindow>(std::move(options));
    window_->bridge().set_host(&host_);
    window_->on_close_request([this] { return hide_on_close(); });
    window_->on_closed([this] { exit(0); });

    PluginCommandOptions plugins;
    plugins.authority = &authority_;
    plugins.program = program_;
    plugins.config_home = launcher::AppDirs::from_environment().config_home;
    plugins.updater = launcher::updater_settings(
        launcher::PluginSettings{{"updater", context_.plugins.value("updater", nlohmann::json::object())}});
    plugins.target = {"linux", "x86_64", context_.version};
    plugins.current_link = [this] { return links_.current(); };
    plugins.restart = [this] { return restart(); };
    plugins.exit = [this](int status) { exit(status); };
    plugin_commands_ = std::make_unique<PluginCommands>(*window_, std::move(plugins));
  }

  // Starts the program file anew (after an update, the new one) with this
  // start's arguments, then ends. The single-instance claim is given up only
  // once the new program has started, so that a failed start leaves this one
  // the running instance; the new one takes the claim as this one ends.
  expected<void, std::string> restart() {
    std::vector<char*> argv;
    std::string program = program_.string();
    argv.push_back(program.data());
    for (std::size_t i = 1; i < args_.size(); ++i) argv.push_back(args_[i].data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
      std::string text = error != nullptr ? error->message : "cannot start " + program;
      g_clear_error(&error);
      return unexpected(std::move(text));
    }
    instance_.reset();
    exit(0);
    return {};
  }

  expected<void, std::string> setup_app() {
    // Settings, presence worker and shared state belong to the host.
    if (auto hosted = host_.setup(window_->bridge()); !hosted) return unexpected(hosted.error());
    const bool hidden = host_.start_hidden();

    for (const auto& scheme : links_.schemes()) {
      SchemeRegistration registration{scheme, context_.identifier, context_.product_name, program_path(args_)};
      if (!register_url_scheme(registration)) break;
    }
    links_.listen([this](const nlohmann::json& urls) {
      on_new_links(urls, [this](std::vector<std::string> texts) { forward_deep_links(std::move(texts)); });
    });
    instance_->listen([this](StartRequest request) {
      links_.examine(request.args);
      forward_deep_links(std::move(request.args));
    });

    // A window hidden while a tray host shows its icon comes back, minimised,
    // when that host goes: nothing else would show it.
    tray_host_ = std::make_unique<TrayHostWatch>([this](bool present) {
      if (!present && window_ && !window_->is_visible()) window_->show_minimized();
    });
    if (window_->icon() == nullptr) launcher::internal_fault("icon");
    TrayOptions tray;
    tray.id = "main";
    tray.tooltip = "Quarvel";
    tray.icon = window_->icon();
    tray.icon_folder = instance_->folder();
    tray.items = {{"open", "Открыть Quarvel"}, {"quit", "Выход"}};
    tray.activate_item = "open";
    auto built = Tray::create(tray, [this](std::string_view id) { on_tray_menu_event(id); });
    if (!built) return unexpected(built.error());
    tray_ = std::move(*built);

    if (hidden) put_away();
    return {};
  }

  bool hide_on_close() {
    if (!host_.close_to_tray()) return false;
    put_away();
    return true;
  }

  // A hidden window is found again through the tray icon: it hides only
  // while a tray host shows that icon, and is minimised on a desktop
  // without one.
  void put_away() {
    if (tray_host_ && tray_host_->present()) window_->hide();
    else window_->minimize();
  }

  void on_tray_menu_event(std::string_view id) {
    if (id == "open") show_main_window();
    else if (id == "quit") exit(0);
  }

  void show_main_window() {
    if (window_ && window_->window() != nullptr) window_->show();
  }

  void forward_deep_links(std::vector<std::string> args) {
    // A link that is not UTF-8 reaches the page with U+FFFD in place of its
    // ill-formed bytes: a JSON string cannot hold them.
    for (auto& link : deep_links(args, build::kUrlScheme)) {
      window_->bridge().emit("deep-link", nlohmann::json(launcher::utf8_lossy(link)).dump());
    }
    show_main_window();
  }

  void exit(int status) {
    exit_status_ = status;
    if (loop_ != nullptr) g_main_loop_quit(loop_);
  }

  HostPort& host_;
  std::vector<std::string> args_;
  std::filesystem::path program_;
  launcher::AppContext context_;
  launcher::PermissionAuthority authority_;
  LinksPlugin links_;
  std::unique_ptr<SingleInstance> instance_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<PluginCommands> plugin_commands_;
  std::unique_ptr<TrayHostWatch> tray_host_;
  std::unique_ptr<Tray> tray_;
  GMainLoop* loop_ = nullptr;
  int exit_status_ = 0;
};

}  // namespace

launcher::AppContext build_context_on_own_thread(launcher::EmbeddedAssetTable assets,
                                                 std::span<const unsigned char> icon_png) {
  ContextJob job{assets, icon_png, std::nullopt, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStack);
  pthread_t thread{};
  const int started = pthread_create(&thread, &attributes, build_context, &job);
  pthread_attr_destroy(&attributes);
  if (started != 0)
    launcher::internal_fault(std::string("unable to create thread with 8MiB stack: ") + std::strerror(started));
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::cerr << "generated application context panicked during creation: " << job.fault << std::endl;
    std::_Exit(launcher::kInternalFaultStatus);
  }
  return std::move(*job.context);
}

namespace {

// Ends the process at once with `status`: no destructor, no exit handler, no
// join of worker threads (an install's task, the updater's downloads).
[[noreturn]] void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace

void run(HostPort& host, ShellInputs inputs) {
  auto context = build_context_on_own_thread(inputs.assets, inputs.icon_png);
  // Never destroyed: the process ends inside this scope.
  auto* application = new Application(host, std::move(inputs), std::move(context));
  if (!application->build()) end_process(0);
  end_process(application->run_loop());
}

int run_until_exit(HostPort& host, ShellInputs inputs) {
  auto context = build_context_on_own_thread(inputs.assets, inputs.icon_png);
  Application application(host, std::move(inputs), std::move(context));
  if (!application.build()) return 0;
  return application.run_loop();
}

}  // namespace quarvel::platform
