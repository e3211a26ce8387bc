/*
 * Both functions put the task in a heap std::function that GLib owns: run_once calls it once and
 * removes the source, and destroy deletes it afterwards, whether the task ran at once or from the
 * loop.
 */
#include "launcher/platform/main-thread.h"

#include <glib.h>

#include <memory>

namespace quarvel::platform {
namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void run_on_main(std::function<void()> task) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(task)),
                             destroy);
}

void post_to_main(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(task)), destroy);
}

}  // namespace quarvel::platform
