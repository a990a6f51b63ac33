// The application manifest: the program's whole configuration, fixed when it is built.
// The framework reads `config`; the rest is kept for the parts of the program that read them
// (the self-update compares offered versions with `package.version`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/manifest/app_version.h"
#include "app/manifest/embedded_asset_table.h"
#include "base/result.h"
#include "webshell/config.h"

namespace app {

inline constexpr std::string_view product_name = "Quillmarrow";
inline constexpr std::string_view app_identifier = "com.quillmarrow.game";
inline constexpr std::string_view main_window_label = "oyun";

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // empty: none
  std::string build;        // empty: none
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// "MAJOR.MINOR.PATCH" with optional "-pre.release" and "+build"; numbers without leading zeros.
base::Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::vector<std::string> authors;
  std::string description;
  std::string internal_name;
};

// Read only by development builds; the shipped program serves the embedded assets.
struct BuildSection {
  std::string dev_url;        // development server
  std::string frontend_dist;  // front-end folder, relative to the manifest
};

struct SecuritySection {
  std::optional<std::string> csp;      // none: no policy is added to any page
  std::optional<std::string> dev_csp;  // none
  bool freeze_prototype = false;
  bool asset_protocol = false;  // with an empty scope
};

struct AppManifest {
  // Identity, the window "oyun", plugin settings and the asset provider slot.
  webshell::AppConfig config;
  PackageInfo package;
  SecuritySection security;
  BuildSection build;
  std::vector<std::string> bundle_icons;  // installer icons, in order
};

// The manifest with a copy of the embedded asset set's table references in its asset slot.
// Fails only when one of its constant texts does not parse.
base::Result<AppManifest> build_manifest(const EmbeddedAssetTable& assets);

// The manifest thread's job.
base::Result<AppManifest> manifest_thread_main(const EmbeddedAssetTable& assets);

}  // namespace app
