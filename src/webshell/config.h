// The application configuration (the app's "manifest"): fixed at build time,
// handed to Builder::run and never changed while the loop runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "webshell/scheme/asset_provider.h"

namespace webshell {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// One window created from configuration. Sizes are logical pixels.
struct WindowConfig {
  std::string label;
  std::string url;  // a path inside the app's own assets, e.g. "index.html" or "/a/b.html"
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;  // 0: no minimum
  bool center = false;
  bool fullscreen = false;
  bool dark_theme = false;
  // Only false is supported: the window layer does not intercept file drops,
  // they reach the page as ordinary HTML drag-and-drop events.
  bool drag_drop_enabled = false;
  bool create = true;  // created at start-up; false leaves it to the app
  bool resizable = true;
  bool decorations = true;
  // The page may open the web inspector ("plugin:webview|internal_toggle_devtools").
  bool devtools = false;
  Rgba background{255, 255, 255, 255};  // painted before the page has drawn
};

// Straight (not premultiplied) RGBA pixels, 8 bits per channel, rows top to bottom.
struct WindowIcon {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the per-user data folder
  std::vector<WindowConfig> windows;
  std::map<std::string, nlohmann::json> plugin_settings;
  // Shown by every window of the app; none leaves the desktop's default.
  std::optional<WindowIcon> default_window_icon;
  std::unique_ptr<AssetProvider> assets;  // required: the only source of the app's pages
  // Inject window.__KABUK__ into the app's pages. Without it no page reports the player's
  // presses, so no mail or phone address is ever handed to the desktop (hand_over_gate.h).
  bool global_bridge = true;
  // The longest message a page may send (in characters of the page's text, a byte body in
  // base64): a longer one is refused before the shell converts or decodes any of it. Set it to
  // what the largest command's body needs once encoded (see message_length_for_body).
  std::size_t max_message_length = std::size_t{64} << 20;
  // URI scheme of the app's own origin: pages live at "<scheme>://localhost/<path>".
  std::string scheme = "app";
  // Play the pages' <audio> and <video> of the app's origin through the loopback media server
  // (media/media_server.h), from the provider's open_media_file.
  bool serve_media = true;
};

}  // namespace webshell
