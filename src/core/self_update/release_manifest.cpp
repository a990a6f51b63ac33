/*
 * Turns the body of a release manifest into an offer, no offer or an error, and separately
 * resolves the installer's url against the endpoint. Each field's presence and type are tested
 * before its value is taken, so bad input ends as an error naming the field or target. The url is
 * only checked for being text while reading; its form is judged by installer_address.
 */
#include "core/self_update/release_manifest.h"

#include <nlohmann/json.hpp>

#include "core/self_update/version_order.h"

namespace core {

namespace {

constexpr std::string_view invalid = "gecersiz guncelleme bildirimi";

base::Error invalid_because(std::string_view what) { return base::with_prefix(invalid, what); }

}  // namespace

base::Result<std::optional<UpdateOffer>> read_release_manifest(std::string_view body,
                                                               std::string_view current_version,
                                                               std::string_view target,
                                                               std::uint64_t max_installer_bytes) {
  // The false turns exceptions off: malformed JSON comes back as a discarded value, tested on the
  // next line.
  const auto manifest = nlohmann::json::parse(body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return base::err(std::string(invalid));
  const auto version = manifest.find("version");
  if (version == manifest.end() || !version->is_string()) return invalid_because("version");
  // The version is judged before the platforms are looked at, so a manifest that is not newer
  // gives no offer even when its platforms are missing or broken.
  const auto order = compare_versions(version->get<std::string>(), current_version);
  if (!order) return invalid_because(order.error());
  if (*order <= 0) return std::optional<UpdateOffer>();

  const auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) return invalid_because("platforms");
  const auto platform = platforms->find(std::string(target));
  if (platform == platforms->end()) {
    return base::err("guncelleme bu platform icin yok: " + std::string(target));
  }
  if (!platform->is_object()) return invalid_because(target);
  const auto url = platform->find("url");
  const auto signature = platform->find("signature");
  const auto size = platform->find("size");
  if (url == platform->end() || !url->is_string() || signature == platform->end() ||
      !signature->is_string()) {
    return invalid_because(target);
  }
  // The order matters: the type test runs before the value is taken. Negative, fractional and
  // quoted sizes fail it; 0 is refused, and a size equal to the maximum is accepted.
  if (size == platform->end() || !size->is_number_unsigned() || size->get<std::uint64_t>() == 0 ||
      size->get<std::uint64_t>() > max_installer_bytes) {
    return invalid_because(std::string(target) + ".size (1.." +
                           std::to_string(max_installer_bytes) + ")");
  }
  return std::optional<UpdateOffer>(
      UpdateOffer{version->get<std::string>(), url->get<std::string>(),
                  signature->get<std::string>(), size->get<std::uint64_t>()});
}

base::Result<std::string> installer_address(std::string_view endpoint, std::string_view url) {
  constexpr std::string_view https = "https://";
  if (url.starts_with(https) && url.size() > https.size()) return std::string(url);
  // A url beginning with two slashes would name another host instead of a path, so it is refused.
  if (url.starts_with('/') && !url.starts_with("//")) {
    if (!endpoint.starts_with(https)) return invalid_because("url");
    // The search starts behind the scheme, whose own slashes would otherwise match. An endpoint on
    // host h with path "/x/latest.json" and the url "/k/a.run" give host h with "/k/a.run"; the
    // folder "/x" is not kept. Without a path, find returns npos and the whole endpoint is the
    // origin.
    const auto path = endpoint.find('/', https.size());
    return std::string(endpoint.substr(0, path)) + std::string(url);
  }
  return invalid_because("url");
}

}  // namespace core
