#include "fake_window_manager.h"

#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <stdexcept>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qm_test {

struct FakeWindowManager::State {
  Display* display = nullptr;
  Window root = 0;
  Window managed = 0;
  Atom wm_state = 0;
  Atom motif_hints = 0;
  Window elsewhere = 0;  // a window of its own, to take the focus away
  guint watch = 0;
  std::vector<std::string> requests;

  std::string name_of(Atom atom) {
    char* name = XGetAtomName(display, atom);
    std::string text = name ? name : "?";
    if (name) XFree(name);
    return text;
  }

  std::vector<Atom> states() {
    std::vector<Atom> atoms;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, managed, wm_state, 0, 64, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success &&
        data) {
      if (type == XA_ATOM && format == 32) {
        const auto* list = reinterpret_cast<const Atom*>(data);
        atoms.assign(list, list + count);
      }
      XFree(data);
    }
    return atoms;
  }

  // _NET_WM_STATE: l[0] is 0 remove, 1 add, 2 toggle; l[1] and l[2] the states (0: none).
  void carry_out(const XClientMessageEvent& message) {
    static constexpr const char* kActions[] = {"remove", "add", "toggle"};
    const long action = message.data.l[0];
    if (action < 0 || action > 2) return;
    std::string request = kActions[action];
    auto atoms = states();
    for (int i = 1; i <= 2; ++i) {
      const auto atom = static_cast<Atom>(message.data.l[i]);
      if (atom == 0) continue;
      request += " " + name_of(atom);
      const auto found = std::find(atoms.begin(), atoms.end(), atom);
      const bool present = found != atoms.end();
      if (present && action != 1) atoms.erase(found);
      if (!present && action != 0) atoms.push_back(atom);
    }
    requests.push_back(request);
    XChangeProperty(display, managed, wm_state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()),
                    static_cast<int>(atoms.size()));
    XFlush(display);
  }

  void drain() {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == ClientMessage && managed != 0 && event.xclient.window == managed &&
          event.xclient.message_type == wm_state && event.xclient.format == 32) {
        carry_out(event.xclient);
      }
    }
  }
};

FakeWindowManager::FakeWindowManager() : state_(std::make_unique<State>()) {
  auto& s = *state_;
  s.display = XOpenDisplay(nullptr);
  if (!s.display) throw std::runtime_error("cannot open the display");
  s.root = DefaultRootWindow(s.display);
  s.wm_state = XInternAtom(s.display, "_NET_WM_STATE", False);
  s.motif_hints = XInternAtom(s.display, "_MOTIF_WM_HINTS", False);
  // Clients ask for state changes with a message to the root window for the manager's
  // substructure; a client that only watches the substructure receives them too.
  XSelectInput(s.display, s.root, SubstructureNotifyMask);
  // Off the screen and never under the pointer: focus given to the root window would follow the
  // pointer into the managed window.
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  s.elsewhere = XCreateWindow(s.display, s.root, -10, -10, 1, 1, 0, CopyFromParent, InputOutput,
                              CopyFromParent, CWOverrideRedirect, &attributes);
  XMapWindow(s.display, s.elsewhere);
  XFlush(s.display);
  s.watch = g_unix_fd_add(
      ConnectionNumber(s.display), G_IO_IN,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        static_cast<State*>(data)->drain();
        return G_SOURCE_CONTINUE;
      },
      &s);
}

FakeWindowManager::~FakeWindowManager() {
  auto& s = *state_;
  g_source_remove(s.watch);
  // The display's focus as the server starts with it, for the tests that come after.
  XSetInputFocus(s.display, PointerRoot, RevertToPointerRoot, CurrentTime);
  XDestroyWindow(s.display, s.elsewhere);
  XCloseDisplay(s.display);
}

void FakeWindowManager::manage(std::uint64_t window) {
  state_->managed = static_cast<Window>(window);
  state_->drain();
}

const std::vector<std::string>& FakeWindowManager::requests() const {
  state_->drain();
  return state_->requests;
}

void FakeWindowManager::focus() {
  XSetInputFocus(state_->display, state_->managed, RevertToPointerRoot, CurrentTime);
  XFlush(state_->display);
  state_->drain();
}

void FakeWindowManager::unfocus() {
  XSetInputFocus(state_->display, state_->elsewhere, RevertToPointerRoot, CurrentTime);
  XFlush(state_->display);
  state_->drain();
}

bool FakeWindowManager::urgent() {
  XWMHints* hints = XGetWMHints(state_->display, state_->managed);
  const bool on = hints && (hints->flags & XUrgencyHint);
  if (hints) XFree(hints);
  state_->drain();
  return on;
}

// The hints are five numbers: flags, functions, decorations, input mode, status; bit 1 of the
// flags says that the decorations are given.
bool FakeWindowManager::decorated() {
  auto& s = *state_;
  bool decorated = true;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(s.display, s.managed, s.motif_hints, 0, 5, False, AnyPropertyType, &type,
                         &format, &count, &after, &data) == Success &&
      data) {
    const auto* hints = reinterpret_cast<const unsigned long*>(data);
    if (format == 32 && count >= 3 && (hints[0] & 2) != 0) decorated = hints[2] != 0;
    XFree(data);
  }
  s.drain();
  return decorated;
}

}  // namespace qm_test
