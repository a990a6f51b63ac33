#include "core/install/partial_download.h"

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/ascii.h"
#include "base/file_io.h"
#include "base/utf8.h"
#include "core/download/part_range.h"

namespace core {
namespace {

// An identity file holds one hash; anything much longer names no package of ours.
constexpr std::size_t max_identity_bytes = 4096;

// The file's text, or empty when it is missing, unreadable, too long or not UTF-8.
std::string read_text_or_empty(const std::filesystem::path& path) {
  base::Result<std::string> text = base::read_whole_file(path, max_identity_bytes);
  if (!text || !base::valid_utf8(*text)) return {};
  return std::move(*text);
}

}  // namespace

std::uint64_t partial_download_size(const std::filesystem::path& root, const Surum& surum) {
  const std::string identity = read_text_or_empty(root / package_identity_file);
  // Parts of another package are stale: the next full download deletes them.
  if (!base::ascii_iequal(base::trim_white_space(identity), surum.sha256)) return 0;

  const std::uint64_t held = count_part_bytes(split_into_parts(surum.boyut), root);
  return held < surum.boyut ? held : 0;
}

}  // namespace core
