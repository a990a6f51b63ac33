// What a later launch sends to the running copy of the same application, and its wire form.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webshell {

struct HandOver {
  std::vector<std::string> arguments;  // the complete command line, program path first
  std::string working_folder;
  // What the desktop gave the later launch to let a window come forward: a Wayland
  // activation token (XDG_ACTIVATION_TOKEN) and an X11 startup-notification id
  // (DESKTOP_STARTUP_ID); empty when it gave none. The running copy uses them for its window.
  std::string activation_token = {};
  std::string startup_id = {};
  bool operator==(const HandOver&) const = default;
};

// The running copy reads at most this many bytes of one hand-over; a longer one is dropped.
inline constexpr std::size_t kMaxHandOverBytes = 256 * 1024;

// A tag, the working folder, the activation token, the startup id, then each argument, every
// field ended by a NUL. Command-line and environment texts cannot hold a NUL, so the form is
// exact. None when a text holds a NUL or the whole exceeds kMaxHandOverBytes.
std::optional<std::string> encode_hand_over(const HandOver& hand_over);
// None for anything encode_hand_over does not produce (wrong tag, missing or open field). The
// earlier form without the two activation fields is read too (they are then empty).
std::optional<HandOver> decode_hand_over(std::string_view bytes);

}  // namespace webshell
