/* Starts a program and reports when its window first shows the page: the
 * time from the start until three sample pixels near the window's lower
 * edges carry the page's dark blue background. The program keeps running.
 *
 *   window-probe LOG PROGRAM [ARGS...]    prints "PID MILLISECONDS" (-1: none within 30 s)
 */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

/* Set as the Xlib error handler so that a window that disappears between listing and querying does
   not end the probe. Returning 0 lets each failed request pass. */
static int ignore_errors(Display *display, XErrorEvent *event) {
  (void)display;
  (void)event;
  return 0;
}

/* Uses the monotonic clock, so changes to the wall clock do not affect the timing. */
static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* Reads _NET_WM_PID as one 32-bit CARDINAL. It returns -1 when the property is missing or has any
   other shape. For format 32, Xlib returns each item as a long, which is why the data is read as
   unsigned long. */
static long window_pid(Display *display, Window window, Atom pid_atom) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char *data = NULL;
  long pid = -1;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data && count == 1 && format == 32) {
    pid = *(unsigned long *)data;
  }
  if (data) XFree(data);
  return pid;
}

/* The page's background: dark, with more blue than red or green. */
static int page_colour(unsigned long pixel) {
  /* Treats the pixel as 0xRRGGBB. Example: #05070f gives r=5, g=7, b=15. All three are within the
     limits, and b=15 is at least r+5=10 and g+5=12, so the pixel matches. */
  int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
  return r <= 60 && g <= 60 && b <= 90 && b >= r + 5 && b >= g + 5;
}

static int shows_page(Display *display, Window window) {
  XWindowAttributes attributes;
  /* XGetImage can only read a window that is mapped and viewable. */
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return 0;
  /* Windows smaller than 200 pixels on either side are not counted. */
  if (attributes.width < 200 || attributes.height < 200) return 0;
  /* The samples sit 4 pixels inside the lower-right and lower-left corners and halfway down the
     right edge. For a 1320x820 window they are (1316,816), (4,816) and (1316,410). */
  const int points[3][2] = {{attributes.width - 4, attributes.height - 4},
                            {4, attributes.height - 4},
                            {attributes.width - 4, attributes.height / 2}};
  for (int i = 0; i < 3; i++) {
    XImage *image = XGetImage(display, window, points[i][0], points[i][1], 1, 1, AllPlanes, ZPixmap);
    /* A failed grab counts as "not showing yet", and the next poll tries again. */
    if (!image) return 0;
    const int ok = page_colour(XGetPixel(image, 0, 0));
    XDestroyImage(image);
    if (!ok) return 0;
  }
  return 1;
}

static int found_page(Display *display, Window root, Atom pid_atom, pid_t pid) {
  Window parent, *children = NULL;
  unsigned int count = 0;
  int found = 0;
  /* Only the direct children of the root are searched. XQueryTree overwrites root with the root it
     reports. */
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count && !found; i++) {
    /* Each child that carries the pid is tested, until one of them shows the page. */
    if (window_pid(display, children[i], pid_atom) == pid) found = shows_page(display, children[i]);
  }
  if (children) XFree(children);
  return found;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: window-probe LOG PROGRAM [ARGS...]\n");
    return 2;
  }
  Display *display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "window-probe: no display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  const Window root = DefaultRootWindow(display);

  const double start = now_ms();
  /* The timer starts before fork, so the measured time includes the program's start-up. */
  const pid_t pid = fork();
  if (pid == 0) {
    /* In the child, stdout and stderr go to LOG. If LOG cannot be opened, they stay as inherited. */
    const int log = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
      close(log);
    }
    execvp(argv[2], argv + 2);
    /* This line runs only if execvp fails. _exit skips the stdio buffers that were copied from the
       parent. */
    _exit(127);
  }
  double elapsed = -1;
  /* Polls about every 2 ms for up to 30 s. If no match is found, elapsed stays -1. */
  while (now_ms() - start < 30000) {
    if (found_page(display, root, pid_atom, pid)) {
      elapsed = now_ms() - start;
      break;
    }
    usleep(2000);
  }
  /* The child is neither waited for nor signalled, so it keeps running after the probe exits. */
  printf("%d %.0f\n", (int)pid, elapsed);
  XCloseDisplay(display);
  return 0;
}
