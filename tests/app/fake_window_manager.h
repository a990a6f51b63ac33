// The part of a window manager that the window commands rely on, for one window of the test's
// own on the test display (which has no window manager): it receives the state changes that
// the window asks of the desktop (fullscreen, maximized) and carries them out by writing the
// window's _NET_WM_STATE as a window manager does, which is what GTK reads the window's state
// from; it gives and takes the input focus; and it reads back the hints the window set on the
// server (urgency, decorations). It neither moves nor resizes the window.
//
// Its own connection to the X server is served on the default main context: run it on the
// thread whose loop runs the application.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qm_test {

class FakeWindowManager {
 public:
  FakeWindowManager();  // connects to $DISPLAY; throws when it cannot
  ~FakeWindowManager();
  FakeWindowManager(const FakeWindowManager&) = delete;
  FakeWindowManager& operator=(const FakeWindowManager&) = delete;

  // From now on the requests of this window (an X window id) are carried out; those of other
  // windows on the display are left alone.
  void manage(std::uint64_t window);

  // The state requests the managed window sent, in order, as "add", "remove" or "toggle"
  // followed by the atoms' names, e.g. "add _NET_WM_STATE_FULLSCREEN".
  const std::vector<std::string>& requests() const;

  void focus();    // the managed window gets the input focus
  void unfocus();  // a window of its own, off the screen, gets it

  bool urgent();     // the urgency flag of the window's WM_HINTS
  bool decorated();  // false when its _MOTIF_WM_HINTS ask for no decorations

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qm_test
