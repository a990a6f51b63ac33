// Which addresses a window may hand to the desktop: only those the player asked for. A hostile
// frame inside a game page (an ad, a video, another player's content) may try any navigation
// at any time; the desktop gets an address only when WebKit marks the navigation as the user's
// gesture and a real press (mouse button, key, touch) has reached the web view since the last
// hand-over, so one press hands over at most one address. A mail or phone address needs a
// press that a frame of the app's own origin saw: a remote frame can offer a link to a web
// page, never start the mail client or the phone. Main thread; no GTK here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace webshell {

class HandOverGate {
 public:
  // What a navigation that WebKit marks as a user gesture may use.
  struct Gesture {
    std::uint64_t press = 0;     // the latest press when the navigation was decided, from 1
    bool app_frame_saw = false;  // a frame of the app's origin reported that press
  };

  // A real press reached the web view (before the page sees it).
  void on_press() { ++presses_; }
  // A frame of the app's origin saw the latest press. Its report arrives after the press and
  // before any navigation the press causes (the page's messages and its navigation requests
  // travel in order).
  void on_app_frame_press() { app_frame_press_ = presses_; }

  // The gesture a navigation may use: none without WebKit's user-gesture flag or before any press.
  std::optional<Gesture> gesture(bool user_gesture) const;

  // Whether `gesture` may hand over an address (`mail_or_phone`: a mailto: or tel: one). True
  // uses its press up: a later navigation of the same press is refused.
  bool admit(const std::optional<Gesture>& gesture, bool mail_or_phone);

  // A web address goes ahead to its frame when decided; it is handed over only when its load
  // is stopped in the top frame, later. The gesture of its decision is kept until then: the
  // latest few decisions, by address.
  void note_navigation(std::string uri, std::optional<Gesture> gesture);
  // The gesture of the latest decision for `uri` (forgotten hereby), or none.
  std::optional<Gesture> take_navigation(std::string_view uri);

  static constexpr std::size_t kNotedNavigations = 16;

 private:
  struct Noted {
    std::string uri;
    std::optional<Gesture> gesture;
  };
  std::uint64_t presses_ = 0;
  std::uint64_t app_frame_press_ = 0;  // presses_ when an app frame last reported a press
  std::uint64_t used_ = 0;             // the press of the latest hand-over
  std::deque<Noted> noted_;            // oldest first
};

}  // namespace webshell
