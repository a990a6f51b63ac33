// The room left on the disk that holds the game, checked before an install downloads anything:
// a download that cannot fit is refused at once instead of filling the disk to its last byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/result.h"
#include "core/list/file_list.h"

namespace core {

struct DiskRoom {
  std::uint64_t available = 0;  // bytes a user without privileges may still write
  std::uint64_t block = 4096;   // the file system's unit of allocation, at least 1

  // The room a file of `size` bytes takes: whole blocks.
  std::uint64_t on_disk(std::uint64_t size) const;
  // The room the files of `list` take once written, each path counted once (its last entry,
  // as the install plans it).
  std::uint64_t on_disk(const Liste& list) const;
  // Fails with "yer yetmiyor olabilir: {N} MB gerekiyor, diskte {M} MB bos" (N rounded up,
  // M down) when `needed` bytes are more than there is room for.
  base::Result<void> require(std::uint64_t needed) const;
};

// The room on the file system that holds `path`; none when it cannot be asked (the install
// then goes ahead and meets a full disk, if any, where it writes).
std::optional<DiskRoom> disk_room(const std::filesystem::path& path);

}  // namespace core
