// Synthetic input through the X server's XTEST extension.
//
// The backend lives on the injection thread and owns its own connection to the server. Characters the
// keyboard map has (on its plain or shifted level) are typed with their own key; any other character is
// typed through a spare keycode (one with no keysyms) that is mapped to the character for the moment and
// given back after the chunk's pause, once clients have had time to see the MappingNotify.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/log.hpp"
#include "platform/input.hpp"

namespace corvane::platform {
namespace {

constexpr char kNoDisplay[] = "cannot open display";
constexpr char kNoXTest[] = "the X server has no XTEST extension";
constexpr char kConnectionLost[] = "connection to the X server lost";

// Time for clients to read a MappingNotify before a spare keycode is mapped to something else.
constexpr std::chrono::milliseconds kRemapPause{10};

KeySym keysym_for_virtual_key(std::uint16_t vk) {
  switch (vk) {
    case 0x56: return XK_v;
    case 0x12: return XK_Alt_L;
    case 0x1B: return XK_Escape;
    case 0x11: return XK_Control_L;
    case 0x10: return XK_Shift_L;
    case 0x0D: return XK_Return;
    case 0x08: return XK_BackSpace;
    default: return NoSymbol;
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
    XSync(dpy_, False);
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
    Injected sent;
    for (const KeyEvent& event : events) {
      KeySym keysym = keysym_for_virtual_key(event.virtual_key);
      KeyCode code = keysym == NoSymbol ? 0 : XKeysymToKeycode(dpy_, keysym);
      if (code == 0) {
        sent.reason = "no key for virtual-key code " + std::to_string(event.virtual_key);
        break;
      }
      if (!XTestFakeKeyEvent(dpy_, code, event.down ? True : False, CurrentTime)) break;
      ++sent.records;
    }
    return finish(sent, events.size());
  }

  Injected unicode_chunk(std::u16string_view units) override {
    if (auto ready = connect(); !ready) return {0, ready.error().message};
    give_back_spares();
    KeyboardMap map = read_keyboard_map();
    std::vector<Glyph> glyphs = glyphs_of(units);

    // Each glyph is typed with its own key when the map has it on level 1 or 2, otherwise through a spare.
    struct Stroke {
      KeyCode code = 0;
      bool shift = false;
      KeySym spare_keysym = NoSymbol;  // set when the glyph needs a spare keycode
      std::size_t units = 0;
    };
    std::vector<Stroke> strokes;
    for (const Glyph& g : glyphs) {
      Stroke s;
      s.units = g.units;
      if (auto it = map.plain.find(g.keysym); it != map.plain.end()) {
        s.code = it->second;
      } else if (auto it2 = map.shifted.find(g.keysym); it2 != map.shifted.end() && map.shift_code != 0) {
        s.code = it2->second;
        s.shift = true;
      } else {
        s.spare_keysym = g.keysym;
      }
      strokes.push_back(s);
    }

    Injected sent;
    if (map.spares.empty() &&
        std::any_of(strokes.begin(), strokes.end(), [](const Stroke& s) { return s.spare_keysym != NoSymbol; })) {
      sent.reason = "no spare keycode to type a character the keyboard map lacks";
      return sent;
    }

    // Runs of strokes whose missing characters fit on the spare keycodes at once; a long chunk of many
    // distinct missing characters needs several runs, with a pause before spares are mapped again.
    std::size_t i = 0;
    bool first_run = true;
    while (i < strokes.size()) {
      std::map<KeySym, KeyCode> assigned;
      std::size_t end = i;
      for (; end < strokes.size(); ++end) {
        KeySym ks = strokes[end].spare_keysym;
        if (ks == NoSymbol || assigned.count(ks)) continue;
        if (assigned.size() == map.spares.size()) break;
        assigned.emplace(ks, next_spare(map.spares));
      }
      if (!assigned.empty()) {
        if (!first_run) {
          std::this_thread::sleep_for(kRemapPause);
          give_back_spares();
        }
        for (const auto& [ks, code] : assigned) borrow_spare(code, ks);
        XSync(dpy_, False);
      }
      first_run = false;
      for (; i < end; ++i) {
        Stroke& s = strokes[i];
        KeyCode code = s.spare_keysym != NoSymbol ? assigned.at(s.spare_keysym) : s.code;
        bool ok = true;
        if (s.shift) ok = XTestFakeKeyEvent(dpy_, map.shift_code, True, CurrentTime);
        ok = ok && XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
        ok = ok && XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
        if (s.shift) ok = XTestFakeKeyEvent(dpy_, map.shift_code, False, CurrentTime) && ok;
        if (!ok) return finish(sent, 2 * units.size());
        sent.records += 2 * s.units;
      }
      XSync(dpy_, False);
      if (dead_) break;
    }
    return finish(sent, 2 * units.size());
  }

  void chunk_settled() override {
    if (dpy_ == nullptr || dead_) return;
    give_back_spares();
    XSync(dpy_, False);
  }

 private:
  struct KeyboardMap {
    std::unordered_map<KeySym, KeyCode> plain;    // keysym on level 1 (no modifier)
    std::unordered_map<KeySym, KeyCode> shifted;  // keysym on level 2 (Shift)
    std::vector<KeyCode> spares;                  // keycodes with no keysym at all
    KeyCode shift_code = 0;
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
    if (!dead_) {
      give_back_spares();
      XSync(dpy_, False);
    }
    XCloseDisplay(dpy_);
    dpy_ = nullptr;
    borrowed_.clear();
  }

  Injected finish(Injected sent, std::size_t expected) {
    XSync(dpy_, False);
    if (dead_ && sent.reason.empty()) sent.reason = kConnectionLost;
    if (sent.records != expected && sent.reason.empty()) sent.reason = "the X server refused an event";
    return sent;
  }

  KeyboardMap read_keyboard_map() {
    KeyboardMap map;
    int min_code = 0, max_code = 0, per = 0;
    XDisplayKeycodes(dpy_, &min_code, &max_code);
    KeySym* syms = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per);
    if (syms == nullptr) return map;
    for (int code = min_code; code <= max_code; ++code) {
      const KeySym* row = syms + static_cast<std::size_t>(code - min_code) * per;
      bool empty = std::all_of(row, row + per, [](KeySym k) { return k == NoSymbol; });
      auto kc = static_cast<KeyCode>(code);
      if (empty) {
        map.spares.push_back(kc);
        continue;
      }
      if (per > 0 && row[0] != NoSymbol) map.plain.emplace(row[0], kc);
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

  // Spares are taken in turn across chunks so that a keycode just given back is not mapped again at once.
  KeyCode next_spare(const std::vector<KeyCode>& spares) {
    auto it = std::upper_bound(spares.begin(), spares.end(), last_spare_);
    KeyCode code = it == spares.end() ? spares.front() : *it;
    last_spare_ = code;
    return code;
  }

  void borrow_spare(KeyCode code, KeySym keysym) {
    // The keysym on both levels, so that Xlib does not read a lone letter as its lower-case form.
    KeySym row[2] = {keysym, keysym};
    XChangeKeyboardMapping(dpy_, code, 2, row, 1);
    borrowed_.push_back(code);
  }

  void give_back_spares() {
    for (KeyCode code : borrowed_) {
      KeySym row[1] = {NoSymbol};
      XChangeKeyboardMapping(dpy_, code, 1, row, 1);
    }
    borrowed_.clear();
  }

  Display* dpy_ = nullptr;
  bool dead_ = false;
  std::vector<KeyCode> borrowed_;
  KeyCode last_spare_ = 0;
};

}  // namespace

std::unique_ptr<InputBackend> make_input_backend() { return std::make_unique<X11Input>(); }

}  // namespace corvane::platform
