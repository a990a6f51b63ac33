#include "core/install/active_version.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "base/utf8.h"
#include "core/manifest/version_name.h"

namespace core {

namespace {

std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<ActiveVersion> read_active_version(const std::filesystem::path& root) {
  // A folder named ".etkin" opens as a stream on Linux but cannot be read; check the kind.
  std::error_code ec;
  const auto marker = root / active_version_file;
  if (!std::filesystem::is_regular_file(marker, ec)) return std::nullopt;
  const auto text = read_whole_file(marker);
  if (!text || !base::valid_utf8(*text)) return std::nullopt;

  auto name = valid_version_name(base::trim_white_space(*text));
  if (!name) return std::nullopt;

  auto folder = root / *name;
  if (!std::filesystem::is_regular_file(folder / "index.html", ec)) return std::nullopt;
  return ActiveVersion{std::move(*name), std::move(folder)};
}

}  // namespace core
