// The program's start-up and its desktop shell: plugins in their fixed order,
// the application context built on its own thread, the single instance, the
// main window with the page, set-up, the tray, links and the close rule.
#pragma once

#include "launcher/config/app-context.h"
#include "launcher/config/embedded-assets.h"
#include "launcher/platform/host-port.h"

#include <span>
#include <string>
#include <vector>

namespace quarvel::platform {

struct ShellInputs {
  std::vector<std::string> args;  // the program's own argument list, program path first
  launcher::EmbeddedAssetTable assets;
  std::span<const unsigned char> icon_png;
};

// The process's main function body. It never returns: straight after the
// event loop ends, the process ends with the loop's status (0 after the
// tray's quit item or the last window closing, 0 after a hand-over to a
// running instance; an internal fault on the main thread ends it with 101).
// Nothing is torn down or waited for: an install in progress is cut off and
// resumes from its partial files next time.
[[noreturn]] void run(HostPort& host, ShellInputs inputs);

// The same start-up and loop for a caller that owns the process (tests):
// answers the exit status and tears the application down. Only for runs
// with no asynchronous command still in flight.
[[nodiscard]] int run_until_exit(HostPort& host, ShellInputs inputs);

// Builds the application context on a thread with an 8 MiB stack and waits
// for it. Ends the process with status 101 when the thread cannot start or
// the building faults.
[[nodiscard]] launcher::AppContext build_context_on_own_thread(launcher::EmbeddedAssetTable assets,
                                                               std::span<const unsigned char> icon_png);

}  // namespace quarvel::platform
