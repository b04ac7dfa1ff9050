// Synthetic input through the X server's XTEST extension.
//
// The backend lives on the injection thread and owns its own connection to the server. Characters the
// keyboard map has (on its plain or shifted level) are typed with their own key; any other character is
// typed through a spare keycode (one with no keysyms) mapped to it for the moment. A spare stays mapped
// while texts keep coming (a keysym already on a spare needs no new mapping) and is given back once the
// injection thread goes idle.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

// Our headers come before Xlib's, whose macros (Status, Bool, None) would otherwise rewrite them.
#include "core/log.hpp"
#include "platform/input.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace corvane::platform {
namespace {

constexpr char kNoDisplay[] = "cannot open display";
constexpr char kNoXTest[] = "the X server has no XTEST extension";
constexpr char kConnectionLost[] = "connection to the X server lost";

// How old the last events on a spare keycode must be before it may be mapped to another keysym (or given
// back). Clients read a key event against the key map of the moment they read it; 10 ms, then 150 ms,
// proved too short for a client on a machine with more busy threads than cores, which then reads a
// character as the keycode's next one, or as nothing.
constexpr std::chrono::milliseconds kReuseAfter{1000};

KeySym keysym_for_virtual_key(std::uint16_t vk) {
  switch (vk) {
    case 0x56:
      return XK_v;
    case 0x12:
      return XK_Alt_L;
    case 0x1B:
      return XK_Escape;
    case 0x11:
      return XK_Control_L;
    case 0x10:
      return XK_Shift_L;
    case 0x0D:
      return XK_Return;
    case 0x08:
      return XK_BackSpace;
    default:
      return NoSymbol;
  }
}

KeySym keysym_for_code_point(char32_t cp) {
  if (cp == U'\n' || cp == U'\r') return XK_Return;
  if (cp == U'\t') return XK_Tab;
  if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<KeySym>(cp);
  return static_cast<KeySym>(0x01000000u + cp);
}

bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// One character of a chunk: the units it came from (1 or 2) and its keysym.
struct Glyph {
  KeySym keysym;
  std::size_t units;
};

std::vector<Glyph> glyphs_of(std::u16string_view units) {
  std::vector<Glyph> out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char16_t u = units[i];
    if (is_high_surrogate(u) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
      char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      out.push_back({keysym_for_code_point(cp), 2});
      ++i;
    } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
      out.push_back({keysym_for_code_point(0xFFFD), 1});
    } else {
      out.push_back({keysym_for_code_point(u), 1});
    }
  }
  return out;
}

class X11Input final : public InputBackend {
 public:
  ~X11Input() override { close(); }

  Status move(std::int32_t x, std::int32_t y) override {
    if (auto ready = connect(); !ready) return ready;
    // The protocol carries 16-bit coordinates; keep the pointer on the screen as the Windows call does.
    Screen* screen = DefaultScreenOfDisplay(dpy_);
    x = std::clamp<std::int32_t>(x, 0, std::max(0, WidthOfScreen(screen) - 1));
    y = std::clamp<std::int32_t>(y, 0, std::max(0, HeightOfScreen(screen) - 1));
    if (!XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime)) return fail("XTestFakeMotionEvent refused");
    sync();
    if (dead_) return fail(kConnectionLost);
    return {};
  }

  Injected buttons(bool right) override {
    if (auto ready = connect(); !ready) return {0, ready.error().message};
    unsigned int button = right ? 3 : 1;
    Injected sent;
    if (XTestFakeButtonEvent(dpy_, button, True, CurrentTime)) ++sent.records;
    if (sent.records == 1 && XTestFakeButtonEvent(dpy_, button, False, CurrentTime)) ++sent.records;
    return finish(sent, 2);
  }

  Injected keys(const std::vector<KeyEvent>& events) override {
    if (auto ready = connect(); !ready) return {0, ready.error().message};
    // Every key is found before any is pressed, so that a missing one cannot leave others held down.
    std::vector<KeyCode> codes;
    for (const KeyEvent& event : events) {
      KeySym keysym = keysym_for_virtual_key(event.virtual_key);
      KeyCode code = keysym == NoSymbol ? 0 : XKeysymToKeycode(dpy_, keysym);
      if (code == 0) return {0, "no key for virtual-key code " + std::to_string(event.virtual_key)};
      codes.push_back(code);
    }
    Injected sent;
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (!XTestFakeKeyEvent(dpy_, codes[i], events[i].down ? True : False, CurrentTime)) break;
      ++sent.records;
    }
    return finish(sent, events.size());
  }

  Injected unicode_chunk(std::u16string_view units) override {
    if (auto ready = connect(); !ready) return {0, ready.error().message};
    KeyboardMap map = read_keyboard_map();
    Injected sent;
    for (const Glyph& g : glyphs_of(units)) {
      KeyCode code = 0;
      bool shift = false;
      if (auto it = map.plain.find(g.keysym); it != map.plain.end()) {
        code = it->second;
      } else if (auto it2 = map.shifted.find(g.keysym); it2 != map.shifted.end() && map.shift_code != 0) {
        code = it2->second;
        shift = true;
      } else if (auto spare = spare_for(g.keysym)) {
        code = *spare;
      } else {
        sent.reason = "no spare keycode to type a character the keyboard map lacks";
        break;
      }
      bool ok = true;
      if (shift) ok = XTestFakeKeyEvent(dpy_, map.shift_code, True, CurrentTime);
      ok = ok && XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
      ok = ok && XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
      if (shift) ok = XTestFakeKeyEvent(dpy_, map.shift_code, False, CurrentTime) && ok;
      if (!ok) break;
      sent.records += 2 * g.units;
    }
    return finish(sent, 2 * units.size());
  }

  void idle() override {
    if (dpy_ == nullptr || dead_) return;
    // Giving a keycode back maps it anew too: not before a late reader has seen the last text typed on it.
    std::chrono::steady_clock::time_point last{};
    for (const Spare& spare : spares_) {
      if (spare.keysym != NoSymbol) last = std::max(last, spare.used);
    }
    std::this_thread::sleep_until(last + kReuseAfter);
    give_back_spares();
  }

 private:
  struct KeyboardMap {
    std::unordered_map<KeySym, KeyCode> plain;    // keysym on level 1 (no modifier)
    std::unordered_map<KeySym, KeyCode> shifted;  // keysym on level 2 (Shift)
    KeyCode shift_code = 0;
  };

  // A keycode that had no keysym when first seen, lent to characters the map lacks.
  struct Spare {
    KeyCode code = 0;
    KeySym keysym = NoSymbol;                      // what it is mapped to now; NoSymbol while given back
    std::chrono::steady_clock::time_point used{};  // last key event sent on it (or last change)
    bool pending = false;                          // used since the last XSync
  };

  Status connect() {
    if (dpy_ != nullptr && dead_) close();
    if (dpy_ != nullptr) return {};
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) return fail(kNoDisplay);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor)) {
      XCloseDisplay(dpy);
      return fail(kNoXTest);
    }
    // A lost server connection must cost this backend its display, not the whole program its life.
    XSetIOErrorExitHandler(dpy, &X11Input::on_connection_lost, this);
    dpy_ = dpy;
    dead_ = false;
    return {};
  }

  static void on_connection_lost(Display*, void* self) {
    static_cast<X11Input*>(self)->dead_ = true;
    log_line("[input] connection to the X server lost");
  }

  void close() {
    if (dpy_ == nullptr) return;
    if (!dead_) give_back_spares();
    XCloseDisplay(dpy_);
    dpy_ = nullptr;
    spares_.clear();
  }

  Injected finish(Injected sent, std::size_t expected) {
    sync();
    if (dead_ && sent.reason.empty()) sent.reason = kConnectionLost;
    if (sent.records != expected && sent.reason.empty()) sent.reason = "the X server refused an event";
    return sent;
  }

  // Every request so far has reached the server; the spares used since count as used now.
  void sync() {
    XSync(dpy_, False);
    // Every client gets the key map notices, this one too; unread they would pile up in Xlib's queue.
    while (!dead_ && XPending(dpy_) > 0) {
      XEvent event;
      XNextEvent(dpy_, &event);
      if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
    }
    auto now = std::chrono::steady_clock::now();
    for (Spare& spare : spares_) {
      if (spare.pending) spare.used = now;
      spare.pending = false;
    }
  }

  KeyboardMap read_keyboard_map() {
    KeyboardMap map;
    int min_code = 0, max_code = 0, per = 0;
    XDisplayKeycodes(dpy_, &min_code, &max_code);
    KeySym* syms = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per);
    if (syms == nullptr) return map;
    for (int code = min_code; code <= max_code; ++code) {
      const KeySym* row = syms + static_cast<std::size_t>(code - min_code) * per;
      auto kc = static_cast<KeyCode>(code);
      bool empty = std::all_of(row, row + per, [](KeySym k) { return k == NoSymbol; });
      auto spare = std::find_if(spares_.begin(), spares_.end(), [kc](const Spare& s) { return s.code == kc; });
      if (spare != spares_.end()) {
        // Still as we left it: ours. Otherwise someone else mapped it meanwhile, and it is theirs now.
        if (per > 0 && row[0] == spare->keysym) continue;
        if (!empty) {
          spares_.erase(spare);
        } else {
          spare->keysym = NoSymbol;
          continue;
        }
      } else if (empty) {
        spares_.push_back({kc});
        continue;
      }
      if (row[0] != NoSymbol) map.plain.emplace(row[0], kc);
      // A one-keysym letter row means lower case on level 1 and upper case on level 2.
      KeySym level2 = per > 1 ? row[1] : NoSymbol;
      if (level2 == NoSymbol && row[0] != NoSymbol) {
        KeySym lower = NoSymbol, upper = NoSymbol;
        XConvertCase(row[0], &lower, &upper);
        if (lower != upper && row[0] == lower) level2 = upper;
      }
      if (level2 != NoSymbol) map.shifted.emplace(level2, kc);
      if (row[0] == XK_Shift_L && map.shift_code == 0) map.shift_code = kc;
    }
    XFree(syms);
    // A key found on level 1 anywhere beats the same keysym on level 2 of another key.
    for (const auto& [ks, code] : map.plain) map.shifted.erase(ks);
    return map;
  }

  // The spare keycode that types `keysym`: one already mapped to it, else the one used longest ago, mapped
  // now. Clients look a key event up in the key map as it is when they read the event, not as it was when
  // the event was sent, so a keycode is never mapped anew until its last events are old enough for any
  // client to have read them.
  std::optional<KeyCode> spare_for(KeySym keysym) {
    if (spares_.empty()) return std::nullopt;
    for (Spare& spare : spares_) {
      if (spare.keysym == keysym) {
        spare.pending = true;
        return spare.code;
      }
    }
    auto oldest = std::min_element(spares_.begin(), spares_.end(), [](const Spare& a, const Spare& b) {
      if (a.pending != b.pending) return !a.pending;
      return a.used < b.used;
    });
    if (oldest->pending) sync();
    auto ready_at = oldest->used + kReuseAfter;
    if (auto now = std::chrono::steady_clock::now(); now < ready_at) std::this_thread::sleep_for(ready_at - now);
    // The keysym on both levels, so that Xlib does not read a lone letter as its lower-case form.
    KeySym row[2] = {keysym, keysym};
    XChangeKeyboardMapping(dpy_, oldest->code, 2, row, 1);
    oldest->keysym = keysym;
    oldest->pending = true;
    return oldest->code;
  }

  void give_back_spares() {
    bool changed = false;
    for (Spare& spare : spares_) {
      if (spare.keysym == NoSymbol) continue;
      KeySym row[1] = {NoSymbol};
      XChangeKeyboardMapping(dpy_, spare.code, 1, row, 1);
      spare.keysym = NoSymbol;
      spare.pending = true;
      changed = true;
    }
    if (changed) sync();
  }

  Display* dpy_ = nullptr;
  bool dead_ = false;
  std::vector<Spare> spares_;
};

}  // namespace

std::unique_ptr<InputBackend> make_input_backend() { return std::make_unique<X11Input>(); }

}  // namespace corvane::platform
