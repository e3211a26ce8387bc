// The desktop's services for the host's application handle: the Secret
// Service, the GIO opener and the worker pool, with the folders taken from
// the environment.
#pragma once

#include "launcher/commands/app-state.h"
#include "launcher/platform/path-opener.h"
#include "launcher/platform/secret-store.h"
#include "launcher/state/task-pool.h"

namespace quarvel::platform {

struct DesktopServices {
  GioPathOpener opener;
  LibsecretStore secrets;
  launcher::TaskPool tasks;

  // The services of an application handle that sends its events to `events`.
  [[nodiscard]] launcher::App::Services for_app(launcher::EventEmitter& events) {
    launcher::App::Services services;
    services.dirs = launcher::AppDirs::from_environment();
    services.events = &events;
    services.opener = &opener;
    services.secrets = &secrets;
    services.tasks = &tasks;
    return services;
  }
};

}  // namespace quarvel::platform
