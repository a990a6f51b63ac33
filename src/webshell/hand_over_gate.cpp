/*
 * Presses are numbered, and a gesture carries the number current at its decision, so spending a
 * press means remembering the highest number used.
 */
#include "webshell/hand_over_gate.h"

#include <utility>

namespace webshell {

std::optional<HandOverGate::Gesture> HandOverGate::gesture(bool user_gesture) const {
  if (!user_gesture || presses_ == 0) return std::nullopt;
  return Gesture{presses_, app_frame_press_ == presses_};
}

bool HandOverGate::admit(const std::optional<Gesture>& gesture, bool mail_or_phone) {
  // With used_ at 3, press 3 or older is refused and press 4 passes.
  if (!gesture || gesture->press <= used_) return false;
  if (mail_or_phone && !gesture->app_frame_saw) return false;
  used_ = gesture->press;
  return true;
}

void HandOverGate::note_navigation(std::string uri, std::optional<Gesture> gesture) {
  if (noted_.size() == kNotedNavigations) noted_.pop_front();
  noted_.push_back({std::move(uri), gesture});
}

std::optional<HandOverGate::Gesture> HandOverGate::take_navigation(std::string_view uri) {
  for (auto it = noted_.rbegin(); it != noted_.rend(); ++it) {
    if (it->uri != uri) continue;
    auto gesture = it->gesture;
    // base() points one past the matched entry, hence the step with std::next.
    noted_.erase(std::next(it).base());
    return gesture;
  }
  return std::nullopt;
}

}  // namespace webshell
