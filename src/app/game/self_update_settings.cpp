/*
 * Translates the manifest's "updater" JSON object into the core's self-update settings.
 * open_self_updater calls read_settings, which works through the fields in turn and returns at the
 * first failure, so a caller gets either a complete set or a short cause behind a common prefix.
 * Two helpers append the application identifier to the user's cache and data folders, and the
 * network settings come from client_settings, as for the game package.
 */
#include "app/game/self_update_settings.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "app/game/package_settings.h"
#include "webshell/user_dirs.h"

namespace app {

namespace {

using nlohmann::json;

// The user's cache folder followed by the application identifier.
base::Result<std::filesystem::path> cache_dir(const std::string& identifier) {
  auto base = webshell::user_cache_dir();
  if (!base) return std::move(base).take_error();
  return *base / identifier;
}

// In the data folder beside the game: a record that outlives a cleared cache, in the folder
// that a separate sample or test home replaces as a whole.
base::Result<std::filesystem::path> attempt_file(const std::string& identifier) {
  auto base = webshell::user_data_dir();
  if (!base) return std::move(base).take_error();
  return *base / identifier / ".kabuk-guncelleme";
}

// The installer's arguments for the manifest's Windows install mode.
base::Result<std::vector<std::string>> installer_arguments(const json& updater) {
  // A missing "windows" entry, one that is not an object and one without installMode all fall back
  // to "--passive"; only an installMode that is present but not recognised is an error.
  const auto windows = updater.find("windows");
  if (windows == updater.end()) return std::vector<std::string>{"--passive"};
  const auto mode = windows->is_object() ? windows->find("installMode") : windows->end();
  if (mode == windows->end()) return std::vector<std::string>{"--passive"};
  if (*mode == "passive") return std::vector<std::string>{"--passive"};
  if (*mode == "quiet") return std::vector<std::string>{"--quiet"};
  if (*mode == "basicUi") return std::vector<std::string>{};
  // dump() writes any JSON value, so a mode of the wrong type can be reported too: the number 5
  // gives "installMode 5".
  return base::err("installMode " + mode->dump());
}

base::Result<core::SelfUpdateSettings> read_settings(const webshell::AppConfig& config) {
  const auto found = config.plugin_settings.find("updater");
  if (found == config.plugin_settings.end() || !found->second.is_object()) {
    return base::err("no updater settings");
  }
  const json& updater = found->second;
  core::SelfUpdateSettings settings;
  const auto endpoints = updater.find("endpoints");
  if (endpoints == updater.end() || !endpoints->is_array()) return base::err("endpoints");
  for (const json& endpoint : *endpoints) {
    // One entry that is not a string rejects the whole list; an empty array passes and leaves no
    // endpoints.
    if (!endpoint.is_string()) return base::err("endpoints");
    settings.endpoints.push_back(endpoint.get<std::string>());
  }
  const auto pubkey = updater.find("pubkey");
  if (pubkey == updater.end() || !pubkey->is_string()) return base::err("pubkey");
  settings.public_key = pubkey->get<std::string>();
  auto arguments = installer_arguments(updater);
  if (!arguments) return std::move(arguments).take_error();
  settings.installer_arguments = std::move(*arguments);
  settings.current_version = config.version;
  settings.product = config.identifier;
  auto cache = cache_dir(config.identifier);
  if (!cache) return std::move(cache).take_error();
  settings.cache_dir = std::move(*cache);
  // A data folder that cannot be named fails the whole set, so a successful result carries a path
  // for the attempt record.
  auto attempts = attempt_file(config.identifier);
  if (!attempts) return std::move(attempts).take_error();
  settings.attempt_file = std::move(*attempts);
  settings.client = client_settings();
  return settings;
}

}  // namespace

base::Result<core::SelfUpdateSettings> open_self_updater(const webshell::AppConfig& config) {
  auto settings = read_settings(config);
  if (!settings) return base::with_prefix("guncelleme ayarlari okunamadi", settings.error());
  return settings;
}

}  // namespace app
