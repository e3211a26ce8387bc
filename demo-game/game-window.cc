/*
 * Shows a small GTK window with a title, a player line and a play-time clock, and runs the GTK
 * main loop until the user closes the window or an optional time limit quits the loop. The `open`
 * flag is shared with the destroy handler, which sets it false. Afterwards it tells
 * run_game_window which of the two ended the loop, so that it removes the still-pending limit
 * timer or destroys the window itself.
 */
#include "demo-game/game-window.h"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>

namespace quarvel::demo {

namespace {

struct Clock {
  GtkLabel* label;
  std::chrono::steady_clock::time_point start;
};

// Formats the elapsed whole seconds as hours, minutes and seconds. For example, 3725 s gives
// 01:02:05. Hours are not wrapped, so they take more digits past 99. Returning G_SOURCE_CONTINUE
// keeps the 250 ms timer firing.
gboolean tick(gpointer data) {
  const auto* clock = static_cast<const Clock*>(data);
  const auto played = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - clock->start);
  const long long total = played.count();
  char text[64];
  std::snprintf(text, sizeof text, "В игре %02lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  gtk_label_set_text(clock->label, text);
  return G_SOURCE_CONTINUE;
}

gboolean quit(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

void closed(GtkWidget*, gpointer open) {
  *static_cast<bool*>(open) = false;
  gtk_main_quit();
}

GtkWidget* label_with_class(const std::string& text, const char* css_class) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_style_context_add_class(gtk_widget_get_style_context(label), css_class);
  return label;
}

void apply_style() {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css,
                                  "window { background: #070a16; color: #e8ecff; }"
                                  ".title { font-size: 28px; font-weight: bold; }"
                                  ".player { font-size: 16px; }"
                                  ".clock { font-size: 22px; font-family: monospace; color: #8fa8ff; }",
                                  -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The screen holds its own reference to the provider, so dropping ours here leaves the style in
  // place.
  g_object_unref(css);
}

}  // namespace

bool run_game_window(const WindowContent& content, std::optional<unsigned> seconds) {
  // Returns false without showing anything when GTK cannot start, for example without a display.
  if (!gtk_init_check(nullptr, nullptr)) return false;
  apply_style();

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), content.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 480, 260);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  bool open = true;
  g_signal_connect(window, "destroy", G_CALLBACK(closed), &open);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_box_pack_start(GTK_BOX(box), label_with_class(content.title, "title"), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), label_with_class("Игрок: " + content.player, "player"), FALSE, FALSE, 0);
  GtkWidget* clock_label = label_with_class("", "clock");
  gtk_box_pack_start(GTK_BOX(box), clock_label, FALSE, FALSE, 0);

  // The timer keeps a pointer to this local Clock, so the ticker must be removed before the
  // function returns.
  Clock clock{GTK_LABEL(clock_label), std::chrono::steady_clock::now()};
  // Sets the clock text at once instead of leaving it blank until the first tick.
  tick(&clock);
  const guint ticker = g_timeout_add(250, tick, &clock);
  guint limit = 0;
  if (seconds) limit = g_timeout_add_seconds(*seconds, quit, nullptr);

  gtk_widget_show_all(window);
  gtk_main();

  g_source_remove(ticker);
  // Still pending only when the window was closed first.
  if (limit != 0 && !open) g_source_remove(limit);
  // Closed by the user the window is gone already; after the time limit it is not.
  if (open) {
    // Disconnecting first stops `closed` from running during this destroy and quitting a main loop
    // that has already ended.
    g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(closed), &open);
    gtk_widget_destroy(window);
  }
  return true;
}

}  // namespace quarvel::demo
