#include "core/install/package_parts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/file_io.h"
#include "base/utf8.h"
#include "core/download/part_range.h"
#include "core/install/activation.h"
#include "core/io_error.h"
#include "core/manifest/signed_texts.h"
#include "core/sha256.h"

namespace core {
namespace {

// An identity file holds one hash; anything much longer names no package of ours.
constexpr std::size_t max_identity_bytes = 4096;

}  // namespace

std::filesystem::path package_identity_path(const std::filesystem::path& root) {
  return root / (std::string(package_file) + ".kimlik");
}

base::Result<void> keep_parts_of_package(const std::filesystem::path& root,
                                         std::string_view sha256) {
  const std::filesystem::path identity = package_identity_path(root);
  // A missing or unreadable identity file names no package.
  base::Result<std::string> named = base::read_whole_file(identity, max_identity_bytes);
  if (named && ascii_lower(base::trim_white_space(*named)) == ascii_lower(sha256)) return {};

  delete_part_files(root);
  if (auto written = base::write_whole_file(identity, sha256); !written) {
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

}  // namespace core
