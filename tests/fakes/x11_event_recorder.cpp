// An independent observer of synthetic input: a window over the whole screen that takes the keyboard focus
// and prints, one line per event on standard output,
//   ready                       once mapped and focused
//   button <n> <x> <y>          a button press, root coordinates
//   press <keysym> / release <keysym>   a key, named by its level-1 keysym
//   text <hex>                  the UTF-8 text of a key press (Xutf8LookupString), as hex bytes
// It runs until killed.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <clocale>
#include <cstdio>
#include <string>

namespace {

void emit(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string key_name(XKeyEvent* event) {
  KeySym keysym = XLookupKeysym(event, 0);
  const char* name = keysym == NoSymbol ? nullptr : XKeysymToString(keysym);
  if (name != nullptr) return name;
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%lx", keysym);
  return buf;
}

}  // namespace

int main() {
  if (std::setlocale(LC_ALL, "") == nullptr || !XSupportsLocale()) std::setlocale(LC_ALL, "C.UTF-8");
  XSetLocaleModifiers("@im=none");
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    std::fprintf(stderr, "x11_event_recorder: cannot open display\n");
    return 2;
  }
  int screen = DefaultScreen(dpy);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | StructureNotifyMask;
  Window win = XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen),
                             0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
  XMapRaised(dpy, win);
  for (XEvent ev;;) {
    XNextEvent(dpy, &ev);
    if (ev.type == MapNotify) break;
  }
  XIM im = XOpenIM(dpy, nullptr, nullptr, nullptr);
  XIC ic = im == nullptr ? nullptr
                         : XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, win,
                                     XNFocusWindow, win, nullptr);
  if (ic == nullptr) {
    std::fprintf(stderr, "x11_event_recorder: no input context\n");
    return 3;
  }
  XSetICFocus(ic);
  XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
  XSync(dpy, False);
  emit("ready");

  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (XFilterEvent(&ev, None)) continue;
    switch (ev.type) {
      case MappingNotify:
        XRefreshKeyboardMapping(&ev.xmapping);
        break;
      case ButtonPress:
        emit("button " + std::to_string(ev.xbutton.button) + " " + std::to_string(ev.xbutton.x_root) + " " +
             std::to_string(ev.xbutton.y_root));
        break;
      case KeyPress: {
        emit("press " + key_name(&ev.xkey));
        char buf[64];
        KeySym keysym = NoSymbol;
        Status status = 0;
        int n = Xutf8LookupString(ic, &ev.xkey, buf, sizeof buf, &keysym, &status);
        if (n > 0 && (status == XLookupChars || status == XLookupBoth)) {
          std::string hex;
          for (int i = 0; i < n; ++i) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(buf[i]));
            hex += two;
          }
          emit("text " + hex);
        }
        break;
      }
      case KeyRelease:
        emit("release " + key_name(&ev.xkey));
        break;
      default:
        break;
    }
  }
}
