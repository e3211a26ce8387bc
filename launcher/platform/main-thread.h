// Hands work to the thread that runs the GLib main context (the GTK main
// thread). Built on one heap callback with a destroy notification.
#pragma once

#include <functional>

namespace quarvel::platform {

// Any thread. Runs `task` on the main thread: at once when called there,
// otherwise from the main loop.
void run_on_main(std::function<void()> task);

// Any thread. Always queues `task` for a later main-loop iteration.
void post_to_main(std::function<void()> task);

}  // namespace quarvel::platform
