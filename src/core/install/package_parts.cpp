/*
 * Keeps the record of which package the part files belong to and how large they were, using only
 * the files under the game root. A caller checks the identity first, clears stale parts and writes
 * the new identity on a mismatch, then notes the sizes before downloading. If the disk fills up,
 * those noted sizes tell how far to cut each part back.
 */
#include "core/install/package_parts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/ascii.h"
#include "base/file_io.h"
#include "base/utf8.h"
#include "core/download/part_range.h"
#include "core/install/activation.h"
#include "core/io_error.h"
#include "core/sha256.h"

namespace core {
namespace {

// An identity file holds one hash; anything much longer names no package of ours.
constexpr std::size_t max_identity_bytes = 4096;

}  // namespace

std::filesystem::path package_identity_path(const std::filesystem::path& root) {
  return root / (std::string(package_file) + ".kimlik");
}

bool parts_are_of_package(const std::filesystem::path& root, std::string_view sha256) {
  base::Result<std::string> named =
      base::read_whole_file(package_identity_path(root), max_identity_bytes);
  return named && base::ascii_iequal(base::trim_white_space(*named), sha256);
}

base::Result<void> write_package_identity(const std::filesystem::path& root,
                                          std::string_view sha256) {
  if (auto written = base::write_whole_file(package_identity_path(root), sha256); !written) {
    return base::with_prefix("dosya acilamadi", written.error());
  }
  return {};
}

void delete_part_files(const std::filesystem::path& root) {
  for (std::size_t i = 0; i < max_part_files; ++i) {
    std::error_code ignored;
    std::filesystem::remove(part_file_path(root, i), ignored);
  }
}

std::vector<std::uint64_t> part_file_sizes(const std::filesystem::path& root) {
  std::vector<std::uint64_t> sizes;
  for (std::size_t i = 0; i < max_part_files; ++i) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(part_file_path(root, i), error);
    // A size that can't be read counts as 0, and the entry is still added so that position i stays
    // part i.
    sizes.push_back(error ? 0 : static_cast<std::uint64_t>(size));
  }
  return sizes;
}

void give_back_part_bytes(const std::filesystem::path& root,
                          const std::vector<std::uint64_t>& sizes) {
  for (std::size_t i = 0; i < max_part_files && i < sizes.size(); ++i) {
    const std::filesystem::path part = part_file_path(root, i);
    std::error_code error;
    const std::uintmax_t now = std::filesystem::file_size(part, error);
    // Only a part that grew is touched: with 100 noted, 260 is cut to 100 but 80 stays, since
    // resize_file would pad it with zero bytes.
    if (error || now <= sizes[i]) continue;
    if (sizes[i] == 0) {
      std::filesystem::remove(part, error);
    } else {
      std::filesystem::resize_file(part, sizes[i], error);
    }
  }
}

}  // namespace core
