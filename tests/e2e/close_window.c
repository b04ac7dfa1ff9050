/* Asks a window to close the way a window manager does: a WM_DELETE_WINDOW client message. With
 * --destroy it destroys the X window instead, as another program may (`xdotool windowclose` does).
 * Usage: close_window [--destroy] WINDOW_ID   (decimal or 0x hex) */
#include <X11/Xlib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  const int destroy = argc == 3 && strcmp(argv[1], "--destroy") == 0;
  if (argc != 2 + destroy) {
    fprintf(stderr, "usage: close_window [--destroy] WINDOW_ID\n");
    return 2;
  }
  const char* given = argv[1 + destroy];
  char* end = NULL;
  const unsigned long id = strtoul(given, &end, 0);
  if (end == given || *end != '\0') {
    fprintf(stderr, "close_window: bad window id %s\n", given);
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "close_window: cannot open display\n");
    return 1;
  }
  Status sent = 1;
  if (destroy) {
    XDestroyWindow(display, (Window)id);
  } else {
    XEvent event = {0};
    event.xclient.type = ClientMessage;
    event.xclient.window = (Window)id;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    sent = XSendEvent(display, (Window)id, False, NoEventMask, &event);
  }
  XSync(display, False);
  XCloseDisplay(display);
  return sent ? 0 : 1;
}
