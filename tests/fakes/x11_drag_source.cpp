// A drag source of another program, as a file manager or a browser is one: it speaks the X drag-and-drop
// protocol (version 5) to a window directly, so a test drags without a pointer grab and without timing.
//
//   x11_drag_source WINDOW X Y drop|leave TYPE DATA [TYPE DATA ...]
//
// enters WINDOW (decimal or 0x hex) with the given types, holds the drag at (X, Y) of the window, and then
// drops it or takes it away again. DATA is what the source hands over when the target asks for TYPE.
// A drop that the target does not accept is taken away instead, as a real source does when the button is
// released over a window that refused the drag. A refusal is asked again, the same position sent every
// 100 ms for up to 3 s, as a hand holding a drag keeps moving: a target still busy with the drop before
// refuses a drag that comes too soon. One line per step on standard output:
//   status accept=0|1          the target's last answer to the position
//   sent TYPE                  the target asked for the data of TYPE (also TARGETS)
//   finished accept=0|1        the target ended the drop
//   left                       the drag was taken away
// Exit status 0 once the drag is over, 1 when the target stops answering, 2 on a usage error.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr long kVersion = 5;
constexpr auto kPatience = std::chrono::seconds(60);
constexpr auto kAskAgainFor = std::chrono::seconds(3);
constexpr auto kAskAgainEvery = std::chrono::milliseconds(100);

struct Offer {
  Atom type;
  std::string name;
  std::string data;
};

struct Source {
  Display* dpy = nullptr;
  Window window = 0;
  Window target = 0;
  std::vector<Offer> offers;
  Atom aware, enter, position, status, leave, drop, finished, selection, copy, type_list, targets;
};

void emit(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

Atom atom(Display* dpy, const char* name) { return XInternAtom(dpy, name, False); }

void send(Source& s, Atom type, long l1, long l2, long l3, long l4) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.display = s.dpy;
  event.xclient.window = s.target;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(s.window);
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = l3;
  event.xclient.data.l[4] = l4;
  XSendEvent(s.dpy, s.target, False, NoEventMask, &event);
  XFlush(s.dpy);
}

// The server's current time: the stamp of a property change on our own window.
Time server_time(Source& s) {
  XChangeProperty(s.dpy, s.window, s.type_list, XA_ATOM, 32, PropModeAppend, nullptr, 0);
  for (XEvent event;;) {
    XWindowEvent(s.dpy, s.window, PropertyChangeMask, &event);
    if (event.type == PropertyNotify) return event.xproperty.time;
  }
}

void answer_request(Source& s, const XSelectionRequestEvent& request) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = s.dpy;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.time = request.time;
  reply.xselection.property = None;
  const Atom property = request.property != None ? request.property : request.target;
  if (request.target == s.targets) {
    std::vector<Atom> types;
    for (const Offer& offer : s.offers) types.push_back(offer.type);
    XChangeProperty(s.dpy, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(types.data()), static_cast<int>(types.size()));
    reply.xselection.property = property;
    emit("sent TARGETS");
  } else {
    for (const Offer& offer : s.offers) {
      if (offer.type != request.target) continue;
      XChangeProperty(s.dpy, request.requestor, property, offer.type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offer.data.data()), static_cast<int>(offer.data.size()));
      reply.xselection.property = property;
      emit("sent " + offer.name);
    }
  }
  XSendEvent(s.dpy, request.requestor, False, NoEventMask, &reply);
  XFlush(s.dpy);
}

// Serves data requests until a message of `type` arrives from the target (true), or until `patience` has
// passed (false). A type of None serves requests for the whole time.
bool wait_for(Source& s, Atom type, XClientMessageEvent& out,
              std::chrono::steady_clock::duration patience = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    while (XPending(s.dpy) > 0) {
      XEvent event;
      XNextEvent(s.dpy, &event);
      if (event.type == SelectionRequest) {
        answer_request(s, event.xselectionrequest);
      } else if (type != None && event.type == ClientMessage && event.xclient.message_type == type) {
        out = event.xclient;
        return true;
      }
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{ConnectionNumber(s.dpy), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(left.count()));
  }
}

bool parse_window(const char* text, Window& out) {
  char* end = nullptr;
  const unsigned long id = std::strtoul(text, &end, 0);
  if (end == text || *end != '\0') return false;
  out = static_cast<Window>(id);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Source s;
  if (argc < 7 || (argc - 5) % 2 != 0 || !parse_window(argv[1], s.target) ||
      (std::strcmp(argv[4], "drop") != 0 && std::strcmp(argv[4], "leave") != 0)) {
    std::fprintf(stderr, "usage: x11_drag_source WINDOW X Y drop|leave TYPE DATA [TYPE DATA ...]\n");
    return 2;
  }
  const int x = std::atoi(argv[2]);
  const int y = std::atoi(argv[3]);
  const bool dropping = std::strcmp(argv[4], "drop") == 0;

  s.dpy = XOpenDisplay(nullptr);
  if (s.dpy == nullptr) {
    std::fprintf(stderr, "x11_drag_source: cannot open display\n");
    return 1;
  }
  s.aware = atom(s.dpy, "XdndAware");
  s.enter = atom(s.dpy, "XdndEnter");
  s.position = atom(s.dpy, "XdndPosition");
  s.status = atom(s.dpy, "XdndStatus");
  s.leave = atom(s.dpy, "XdndLeave");
  s.drop = atom(s.dpy, "XdndDrop");
  s.finished = atom(s.dpy, "XdndFinished");
  s.selection = atom(s.dpy, "XdndSelection");
  s.copy = atom(s.dpy, "XdndActionCopy");
  s.type_list = atom(s.dpy, "XdndTypeList");
  s.targets = atom(s.dpy, "TARGETS");
  for (int i = 5; i + 1 < argc; i += 2) s.offers.push_back({atom(s.dpy, argv[i]), argv[i], argv[i + 1]});

  const Window root = DefaultRootWindow(s.dpy);
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  s.window = XCreateWindow(s.dpy, root, -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask, &attributes);

  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* value = nullptr;
  if (XGetWindowProperty(s.dpy, s.target, s.aware, 0, 1, False, XA_ATOM, &actual, &format, &count, &after, &value) !=
          Success ||
      count != 1) {
    std::fprintf(stderr, "x11_drag_source: the window does not take drops\n");
    return 1;
  }
  const long version = std::min(kVersion, static_cast<long>(*reinterpret_cast<Atom*>(value)));
  XFree(value);

  std::vector<Atom> types;
  for (const Offer& offer : s.offers) types.push_back(offer.type);
  XChangeProperty(s.dpy, s.window, s.type_list, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(types.data()), static_cast<int>(types.size()));
  const Time time = server_time(s);
  XSetSelectionOwner(s.dpy, s.selection, s.window, time);

  int root_x = 0, root_y = 0;
  Window child = 0;
  XTranslateCoordinates(s.dpy, s.target, root, x, y, &root_x, &root_y, &child);

  send(s, s.enter, (version << 24) | (types.size() > 3 ? 1 : 0), types.size() > 0 ? static_cast<long>(types[0]) : 0,
       types.size() > 1 ? static_cast<long>(types[1]) : 0, types.size() > 2 ? static_cast<long>(types[2]) : 0);
  XClientMessageEvent answer{};
  bool accepted = false;
  for (const auto asked = std::chrono::steady_clock::now();;) {
    send(s, s.position, 0, (static_cast<long>(root_x) << 16) | (root_y & 0xffff), static_cast<long>(time),
         static_cast<long>(s.copy));
    if (!wait_for(s, s.status, answer)) {
      std::fprintf(stderr, "x11_drag_source: no answer to the position\n");
      return 1;
    }
    accepted = (answer.data.l[1] & 1) != 0;
    if (accepted || std::chrono::steady_clock::now() - asked >= kAskAgainFor) break;
    XClientMessageEvent none{};
    wait_for(s, None, none, kAskAgainEvery);
  }
  emit(std::string("status accept=") + (accepted ? "1" : "0"));

  if (!dropping || !accepted) {
    send(s, s.leave, 0, 0, 0, 0);
    XSync(s.dpy, False);
    emit("left");
    return 0;
  }
  send(s, s.drop, 0, static_cast<long>(time), 0, 0);
  if (!wait_for(s, s.finished, answer)) {
    std::fprintf(stderr, "x11_drag_source: the drop was never finished\n");
    return 1;
  }
  emit(std::string("finished accept=") + ((answer.data.l[1] & 1) != 0 ? "1" : "0"));
  return 0;
}
