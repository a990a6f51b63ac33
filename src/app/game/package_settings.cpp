#include "app/game/package_settings.h"

#include <string>
#include <utility>

#include "build_settings.h"

namespace app {

core::ManifestSettings manifest_settings() {
  core::ManifestSettings settings;
  settings.update_server = std::string(build_settings::update_server);
  settings.api_server = std::string(build_settings::api_server);
  settings.public_key = std::string(build_settings::public_key);
  return settings;
}

core::ClientSettings client_settings() {
  core::ClientSettings settings;
  settings.extra_ca_pem = std::string(build_settings::extra_ca_pem);
  return settings;
}

core::DataDirResolver data_dir_resolver(webshell::AppHandle app) {
  return [app = std::move(app)] { return app.app_data_dir(); };
}

}  // namespace app
