/*
 * Assembles the program's configuration from constants, the build settings, the version text and
 * the embedded asset table. build_manifest gathers the window, the plugin settings and the parsed
 * version, and attaches the icon and the asset provider last. Errors travel back as results, and
 * the version text is the one input here that can cause one.
 */
#include "app/manifest/app_manifest.h"

#include <charconv>
#include <memory>

#include "app/desktop/dosya_kaydet.h"
#include "app/manifest/embedded_assets.h"
#include "app/manifest/window_icon.h"
#include "build_settings.h"
#include "webshell/bridge/message_size.h"

namespace app {

namespace {

using nlohmann::json;

constexpr std::string_view release_manifest_path = "/guncelleme/latest.json";
constexpr std::string_view link_scheme = "quillmarrow";

// Accepts plain decimal digits that fill the whole text: "0" and "10" pass, while "", "01", "1a"
// and "-1" fail.
base::Result<std::uint64_t> parse_version_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character that is no digit, so `ptr` must have reached the end.
  // A number above the 64-bit range is reported through `ec`.
  if (text.empty() || ec != std::errc() || ptr != end || (text.size() > 1 && text[0] == '0')) {
    return base::err("invalid version number: " + std::string(text));
  }
  return value;
}

// The normal and the minimum size have the same 16:9 shape; change them together to keep it.
webshell::WindowConfig main_window() {
  webshell::WindowConfig window;
  window.label = std::string(main_window_label);
  window.url = "kabuk.html";  // an app path, served under "/kabuk.html"
  window.title = "Quillmarrow - Darid EDU";
  window.width = 1600;
  window.height = 900;
  window.min_width = 1024;
  window.min_height = 576;
  window.center = true;
  window.fullscreen = true;
  window.dark_theme = true;
  window.background = webshell::Rgba{5, 7, 12, 255};  // #05070c until the page paints
  window.drag_drop_enabled = false;
  window.create = true;
  window.resizable = true;
  window.decorations = true;
  return window;
}

// Plain joining: the path brings its own leading slash, so `base` should end without one.
std::string endpoint(std::string_view base) {
  return std::string(base) + std::string(release_manifest_path);
}

// Settings by plugin name. json::array makes one-element lists arrays for certain, where bare
// braces may be taken as the element itself.
std::map<std::string, json> plugin_settings() {
  std::map<std::string, json> settings;
  settings["deep-link"] = json{
      {"desktop", json{{"schemes", json::array({link_scheme})}}},
      {"mobile", json::array({json{{"appLink", false}, {"scheme", json::array({link_scheme})}}})},
  };
  // Both endpoints use the same manifest path; the update server is listed before the API server.
  settings["updater"] = json{
      {"endpoints", json::array({endpoint(build_settings::update_server),
                                 endpoint(build_settings::api_server)})},
      {"pubkey", std::string(build_settings::public_key)},
      {"windows", json{{"installMode", "passive"}}},
  };
  return settings;
}

}  // namespace

// Cuts the text from the back: "1.2.3-rc.1+a-b" gives build "a-b", then pre-release "rc.1", then
// the numbers 1, 2 and 3. The build part must go first because it may contain a dash, which would
// otherwise be taken as the start of a pre-release.
base::Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (version.build.empty()) return base::err("empty build part: " + std::string(text));
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (version.pre_release.empty()) return base::err("empty pre-release: " + std::string(text));
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) {
      return base::err("expected MAJOR.MINOR.PATCH: " + std::string(text));
    }
    auto number = parse_version_number(text.substr(0, dot));
    if (!number) return std::move(number).take_error();
    *parts[i] = *number;
    text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  }
  return version;
}

base::Result<AppManifest> build_manifest(const EmbeddedAssetTable& assets) {
  AppManifest manifest;

  manifest.config.product_name = std::string(product_name);
  manifest.config.version = std::string(app_version());
  manifest.config.identifier = std::string(app_identifier);
  manifest.config.windows.push_back(main_window());
  manifest.config.global_bridge = true;
  // The largest body a page sends is a file to save; no message needs to be longer.
  manifest.config.max_message_length = webshell::message_length_for_body(max_saved_file_bytes);

  manifest.security = SecuritySection{};
  manifest.build = BuildSection{"http://localhost:8080/", "../kabuk"};
  manifest.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                           "icons/icon.icns", "icons/icon.ico"};

  manifest.config.plugin_settings = plugin_settings();

  // Parsed from the same text that went into config.version, so the two cannot differ.
  auto version = parse_semantic_version(app_version());
  if (!version) return std::move(version).take_error();
  manifest.package =
      PackageInfo{std::string(product_name), *version, {"you"}, "A webshell application", "app"};

  manifest.config.default_window_icon = default_window_icon();
  // The provider holds references into the tables, so the tables must outlive the manifest.
  manifest.config.assets = std::make_unique<EmbeddedAssets>(assets);
  return manifest;
}

base::Result<AppManifest> manifest_thread_main(const EmbeddedAssetTable& assets) {
  return build_manifest(assets);
}

}  // namespace app
