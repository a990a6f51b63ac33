// The built-in default window icon: 32 x 32 pixels, RGBA, 8 bits per channel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "webshell/config.h"

namespace app {

inline constexpr int window_icon_size = 32;
inline constexpr std::size_t window_icon_bytes = 32 * 32 * 4;  // 4,096 bytes of pixel data

webshell::WindowIcon default_window_icon();

}  // namespace app
