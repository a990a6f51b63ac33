/*
 * Measures free space with statvfs and compares it with file sizes rounded up to whole blocks.
 * disk_room fills in a DiskRoom, on_disk turns sizes into occupied bytes, and require checks a
 * total against what is available. Results too large for 64 bits stay at the maximum, since a
 * wrapped value would look small.
 */
#include "core/install/disk_room.h"

#include <sys/statvfs.h>

#include <limits>
#include <string>
#include <unordered_map>

namespace core {
namespace {

constexpr std::uint64_t mib = 1024 * 1024;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

}  // namespace

std::uint64_t DiskRoom::on_disk(std::uint64_t size) const {
  // With 4096-byte blocks, 4097 bytes need 1 + 1 = 2 blocks, or 8192 bytes; an empty file needs
  // none. Testing the remainder avoids the overflow that adding block - 1 first could cause.
  const std::uint64_t blocks = size / block + (size % block != 0 ? 1 : 0);
  if (blocks > std::numeric_limits<std::uint64_t>::max() / block) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return blocks * block;
}

std::uint64_t DiskRoom::on_disk(const Liste& list) const {
  std::unordered_map<std::string_view, std::uint64_t> sizes;
  for (const ListEntry& entry : list.dosyalar) sizes.insert_or_assign(entry.path, entry.size);
  std::uint64_t total = 0;
  for (const auto& [path, size] : sizes) total = saturating_add(total, on_disk(size));
  return total;
}

base::Result<void> DiskRoom::require(std::uint64_t needed) const {
  if (needed <= available) return {};
  // Opposite rounding keeps the two numbers in the message apart: 1.5 MiB needed with 1.2 free
  // reads as 2 against 1.
  const std::uint64_t needed_mib = needed / mib + (needed % mib != 0 ? 1 : 0);
  return base::err("yer yetmiyor olabilir: " + std::to_string(needed_mib) +
                   " MB gerekiyor, diskte " + std::to_string(available / mib) + " MB bos");
}

std::optional<DiskRoom> disk_room(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  DiskRoom room;
  // f_bavail counts units of f_frsize. The fallbacks keep block above zero, because on_disk
  // divides by it.
  const std::uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  room.block = unit != 0 ? unit : 1;
  const std::uint64_t blocks = info.f_bavail;
  room.available = blocks > std::numeric_limits<std::uint64_t>::max() / room.block
                       ? std::numeric_limits<std::uint64_t>::max()
                       : blocks * room.block;
  return room;
}

}  // namespace core
