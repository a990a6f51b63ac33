/*
 * Decides whether part files left on disk can be resumed, and turns finished ones into a single
 * package file while measuring its size and SHA-256. The two steps are tied together only by file
 * names under the game root. keep_parts_of_package belongs before a download, since it may delete
 * parts, and join_parts after it. The size and hash are returned without being compared to
 * anything, so judging them is up to the caller.
 */
#include "core/install/package_join.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/file_io.h"
#include "base/utf8.h"
#include "core/install/activation.h"
#include "core/io_error.h"
#include "core/manifest/signed_texts.h"
#include "core/sha256.h"

namespace core {
namespace {

constexpr std::size_t join_buffer_size = 1024 * 1024;  // one buffer for the whole join
// An identity file holds one hash; anything much longer names no package of ours.
constexpr std::size_t max_identity_bytes = 4096;

std::filesystem::path part_path(const std::filesystem::path& root, std::size_t index) {
  return root / (std::string(package_file) + "." + std::to_string(index));
}

}  // namespace

std::filesystem::path package_identity_path(const std::filesystem::path& root) {
  return root / (std::string(package_file) + ".kimlik");
}

base::Result<void> keep_parts_of_package(const std::filesystem::path& root,
                                         std::string_view sha256) {
  const std::filesystem::path identity = package_identity_path(root);
  // A missing or unreadable identity file names no package.
  base::Result<std::string> named = base::read_whole_file(identity, max_identity_bytes);
  // Both sides are lower-cased, so a stored "AB12" followed by a newline still matches "ab12".
  if (named && ascii_lower(base::trim_white_space(*named)) == ascii_lower(sha256)) return {};

  // Parts go before the new identity is written: in the reverse order, a stop in between could
  // leave another package's bytes under the new name.
  delete_part_files(root);
  if (auto written = base::write_whole_file(identity, sha256); !written) {
    return base::with_prefix("dosya acilamadi", written.error());
  }
  return {};
}

base::Result<JoinedPackage> join_parts(const std::filesystem::path& root, std::size_t part_count,
                                       const std::filesystem::path& package) {
  // O_TRUNC empties what an earlier join left, so a shorter package keeps no old tail.
  base::UniqueFd out(::open(package.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.get() < 0) return base::with_prefix("dosya acilamadi", io_error_text(errno));

  std::vector<char> buffer(join_buffer_size);
  Sha256 hash;
  JoinedPackage joined;
  for (std::size_t i = 0; i < part_count; ++i) {
    const std::filesystem::path part = part_path(root, i);
    base::UniqueFd in(::open(part.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return base::with_prefix("parca acilamadi", io_error_text(errno));
    for (;;) {
      ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
      if (got < 0) {
        // An interrupted read has taken no bytes, so repeating it continues at the same position.
        if (errno == EINTR) continue;
        return base::with_prefix("parca okunamadi", io_error_text(errno));
      }
      if (got == 0) break;
      std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
      hash.update(chunk);
      if (int error = base::write_all(out.get(), chunk); error != 0) {
        return base::with_prefix("diske yazilamadi (yer yetmiyor olabilir)", io_error_text(error));
      }
      joined.bytes += chunk.size();
    }
  }
  // Closed by hand because some file systems report a failed write only at close, and a destructor
  // could not return that error.
  if (int error = out.close_now(); error != 0) {
    return base::with_prefix("diske yazilamadi (yer yetmiyor olabilir)", io_error_text(error));
  }
  base::Result<std::string> digest = hash.finish();
  if (!digest) return std::move(digest).take_error();
  joined.sha256 = std::move(*digest);
  return joined;
}

void delete_part_files(const std::filesystem::path& root) {
  for (std::size_t i = 0; i < max_part_files; ++i) {
    std::error_code ignored;
    std::filesystem::remove(part_path(root, i), ignored);
  }
}

}  // namespace core
