#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>

#include "base/c_handle.h"

#include "webshell/scheme/open_beneath.h"

namespace webshell {

std::optional<std::vector<std::uint8_t>> AssetFile::read_all() const {
  std::vector<std::uint8_t> bytes(size_);
  std::uint64_t done = 0;
  while (done < size_) {
    const ssize_t n =
        ::pread(fd_.get(), bytes.data() + done, size_ - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;  // shortened since it was opened
    done += static_cast<std::uint64_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

namespace {

// O_NONBLOCK: opening a FIFO must not wait for a writer; such a file is refused below anyway.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// The kernel resolves the whole path inside `dir` (Linux 5.6 and later).
int open_beneath_kernel(int dir, const char* relative) {
  open_how how{};
  how.flags = kOpenFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, dir, relative, &how, sizeof how));
}

base::CHandle<char, std::free> real_path(const char* path) {
  return base::CHandle<char, std::free>(::realpath(path, nullptr));
}

// Without openat2 (an old kernel, or a filter that refuses it): resolve the path first, then
// open the resolved path without following a link in its last part.
int open_beneath_resolved(const std::filesystem::path& folder,
                          const std::filesystem::path& relative) {
  const auto root = real_path(folder.c_str());
  const auto file = real_path((folder / relative).c_str());
  if (!root || !file) return -1;
  const std::string_view root_text = root.get();
  const std::string_view file_text = file.get();
  const bool inside = file_text.size() > root_text.size() && file_text.starts_with(root_text) &&
                      (root_text == "/" || file_text[root_text.size()] == '/');
  if (!inside) {
    errno = EXDEV;
    return -1;
  }
  return ::open(file.get(), kOpenFlags | O_NOFOLLOW);
}

// Only regular files are assets; the descriptor goes back to blocking reads.
std::optional<AssetFile> regular_file(base::UniqueFd fd) {
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return AssetFile(std::move(fd), static_cast<std::uint64_t>(info.st_size));
}

}  // namespace

std::optional<AssetFile> open_file_beneath(const std::filesystem::path& folder,
                                           const std::filesystem::path& relative) {
  if (relative.empty() || relative.is_absolute()) return std::nullopt;
  const base::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::nullopt;
  base::UniqueFd fd(open_beneath_kernel(dir.get(), relative.c_str()));
  if (!fd && (errno == ENOSYS || errno == EPERM)) {
    return open_file_beneath_by_path(folder, relative);
  }
  return regular_file(std::move(fd));
}

std::optional<AssetFile> open_file_beneath_by_path(const std::filesystem::path& folder,
                                                   const std::filesystem::path& relative) {
  if (relative.empty() || relative.is_absolute()) return std::nullopt;
  return regular_file(base::UniqueFd(open_beneath_resolved(folder, relative)));
}

}  // namespace webshell
