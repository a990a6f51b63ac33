/*
 * Fills the core's settings from the constants of build_settings and wraps the application handle
 * as a resolver of the data folder. Each function returns a fresh value, so a command can change
 * or move its own without affecting another. In a build with network_limits_from_environment,
 * client_settings also lets an environment variable override single limits before it returns.
 */
#include "app/game/package_settings.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "build_settings.h"

namespace app {

namespace {

// Shortened limits for the end-to-end tests, "name=value,...": milliseconds for connect,
// stall, floor_window, answer, document and list; bytes per second for floor. A program built
// without network_limits_from_environment never reads them.
void apply_test_limits(core::ClientSettings& settings, std::string_view text) {
  // Each pass cuts one item off the front: "connect=200,floor=50" gives "connect=200" and leaves
  // "floor=50". The last item has no comma and empties the text, which ends the loop.
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const std::size_t equals = item.find('=');
    std::uint64_t value = 0;
    const std::string_view name = item.substr(0, equals);
    const std::string_view number =
        equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
    const auto parsed = std::from_chars(number.data(), number.data() + number.size(), value);
    // The whole number must be consumed: "200ms" stops at the "m", while "-5" or a value beyond 64
    // bits sets an error. Such an item is reported and its limit keeps the value it had.
    if (number.empty() || parsed.ec != std::errc() || parsed.ptr != number.data() + number.size()) {
      std::fprintf(stderr, "QM_TEST_NETWORK_LIMITS: not understood: %.*s\n",
                   static_cast<int>(item.size()), item.data());
      continue;
    }
    const std::chrono::milliseconds ms(static_cast<std::int64_t>(value));
    if (name == "connect")
      settings.connect_timeout = ms;
    else if (name == "stall")
      settings.stall_timeout = ms;
    else if (name == "floor_window")
      settings.floor_window = ms;
    else if (name == "floor")
      settings.floor_bytes_per_second = value;
    else if (name == "answer")
      settings.answer_timeout = ms;
    else if (name == "document")
      settings.document_deadline = ms;
    else if (name == "list")
      settings.list_deadline = ms;
    else
      std::fprintf(stderr, "QM_TEST_NETWORK_LIMITS: unknown limit %.*s\n",
                   static_cast<int>(name.size()), name.data());
  }
}

}  // namespace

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
  if constexpr (build_settings::network_limits_from_environment) {
    if (const char* limits = std::getenv("QM_TEST_NETWORK_LIMITS"))
      apply_test_limits(settings, limits);
  }
  return settings;
}

core::DataDirResolver data_dir_resolver(webshell::AppHandle app) {
  // The folder is looked up when the resolver is called, not when it is made; the captured handle
  // keeps that possible after this function has returned.
  return [app = std::move(app)] { return app.app_data_dir(); };
}

}  // namespace app
