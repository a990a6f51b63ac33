#include "core/install/active_version.h"

#include <system_error>

#include "base/file_io.h"
#include "base/utf8.h"
#include "core/manifest/version_name.h"

namespace core {

namespace {

// The marker holds one version name; a larger file is no marker of ours.
constexpr std::size_t max_marker_bytes = 4096;

}  // namespace

std::optional<ActiveVersion> read_active_version(const std::filesystem::path& root) {
  std::error_code ec;
  const auto text = base::read_whole_file(root / active_version_file, max_marker_bytes);
  if (!text || !base::valid_utf8(*text)) return std::nullopt;

  auto name = valid_version_name(base::trim_white_space(*text));
  if (!name) return std::nullopt;

  auto folder = root / *name;
  if (!std::filesystem::is_regular_file(folder / "index.html", ec)) return std::nullopt;
  return ActiveVersion{std::move(*name), std::move(folder)};
}

}  // namespace core
