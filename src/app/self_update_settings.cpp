/*
 * Assembles the self-update settings afresh on each call from build constants, the application's
 * identifier and version, and a cache folder derived from the environment.
 */
#include "app/self_update_settings.h"

#include <cstdlib>
#include <string>

#include "app/app_manifest.h"
#include "build_settings.h"

namespace app {

namespace {

// $XDG_CACHE_HOME, else ~/.cache, followed by the application identifier.
std::filesystem::path cache_dir() {
  std::filesystem::path base;
  // Only an absolute path counts: with XDG_CACHE_HOME set to "cache", HOME decides instead, and
  // without a usable HOME the system's temporary folder serves as base.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    base = std::filesystem::path(home) / ".cache";
  } else {
    base = std::filesystem::temp_directory_path();
  }
  return base / std::string(app_identifier);
}

}  // namespace

core::SelfUpdateSettings self_update_settings() {
  core::SelfUpdateSettings settings;
  // The update server's endpoint goes into the list before the API server's; both share the same
  // path.
  for (const std::string_view base : {build_settings::update_server, build_settings::api_server}) {
    settings.endpoints.push_back(std::string(base) + "/guncelleme/latest.json");
  }
  settings.public_key = std::string(build_settings::public_key);
  settings.current_version = std::string(app_version);
  settings.cache_dir = cache_dir();
  settings.client.extra_ca_pem = std::string(build_settings::extra_ca_pem);
  return settings;
}

}  // namespace app
