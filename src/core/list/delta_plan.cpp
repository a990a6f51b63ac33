#include "core/list/delta_plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "base/file_io.h"
#include "core/sha256.h"

namespace core {
namespace {

namespace fs = std::filesystem;

// What the installed version's own list says about one of its files.
struct InstalledFile {
  std::uint64_t size;
  std::string sha256;
};
using InstalledListMap = std::unordered_map<std::string, InstalledFile>;

// The length of a regular file, or none when it is missing, not a file or unreadable. One
// stat: the status command asks this for every file of a large version.
std::optional<std::uint64_t> file_length(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

// The installed version's ".qm-liste.json" as a map from path to size and hash;
// none when the file is missing, unreadable or refused by the list checks.
std::optional<InstalledListMap> read_installed_list(const fs::path& installed) {
  auto bytes = base::read_whole_file(installed / installed_list_file, max_file_list_bytes);
  if (!bytes) return std::nullopt;
  auto parsed = parse_file_list(*bytes);
  if (!parsed) return std::nullopt;
  InstalledListMap map;
  // A path listed twice keeps its last entry.
  for (const ListEntry& entry : parsed->dosyalar) {
    map.insert_or_assign(entry.path, InstalledFile{entry.size, entry.sha256});
  }
  return map;
}

// SHA-256 of a file read in chunks of 1 MiB; none when it cannot be opened or read.
std::optional<std::string> hash_file(const fs::path& path) {
  constexpr std::size_t chunk_size = 1024 * 1024;
  base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::nullopt;
  std::string buffer(chunk_size, '\0');
  Sha256 hash;
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
  auto digest = hash.finish();
  if (!digest) return std::nullopt;
  return std::move(digest).value();
}

// Whether the installed file `source`, already known to have the listed length, can
// stand for `entry` in the new version.
bool can_reuse(const ListEntry& entry, const fs::path& source,
               const std::optional<InstalledListMap>& installed_list, bool hash_when_unlisted) {
  if (installed_list) {
    auto found = installed_list->find(entry.path);
    return found != installed_list->end() && found->second.size == entry.size &&
           found->second.sha256 == entry.sha256;
  }
  if (!hash_when_unlisted) return true;
  auto digest = hash_file(source);
  return digest && *digest == entry.sha256;
}

}  // namespace

DeltaPlan plan_delta_update(const Liste& list, const fs::path& staging,
                            const std::optional<fs::path>& installed, bool hash_when_unlisted,
                            const std::function<void(std::size_t, std::size_t)>& progress) {
  std::optional<InstalledListMap> installed_list;
  if (installed) installed_list = read_installed_list(*installed);

  // Without a staging folder nothing is in place, and no file needs asking for.
  std::error_code error;
  const bool staged = fs::is_directory(staging, error);
  // A path listed twice is planned once, from its last entry (as the installed list is
  // read): two jobs for one path would share one temporary file.
  const std::size_t count = list.dosyalar.size();
  std::unordered_map<std::string_view, std::size_t> last_entry;
  last_entry.reserve(count);
  for (std::size_t i = 0; i < count; ++i) last_entry[list.dosyalar[i].path] = i;

  DeltaPlan plan;
  for (std::size_t i = 0; i < count; ++i) {
    const ListEntry& entry = list.dosyalar[i];
    if (progress) progress(i, count);
    if (last_entry[entry.path] != i) continue;
    if (staged && file_length(staging / entry.path) == entry.size) continue;  // in place

    bool reuse = false;
    fs::path source;
    if (installed) {
      source = *installed / entry.path;
      reuse = file_length(source) == entry.size &&
              can_reuse(entry, source, installed_list, hash_when_unlisted);
    }
    if (reuse) {
      plan.reuse.push_back(ReuseEntry{entry.path, std::move(source)});
    } else {
      plan.downloads.push_back(entry);
      // Saturates: sizes come from the server, and a wrapped sum would report a tiny update.
      plan.download_bytes = entry.size > UINT64_MAX - plan.download_bytes
                                ? UINT64_MAX
                                : plan.download_bytes + entry.size;
    }
  }
  return plan;
}

}  // namespace core
