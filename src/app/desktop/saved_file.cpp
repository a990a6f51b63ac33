#include "app/desktop/saved_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <system_error>
#include <utility>

#include "base/ascii.h"
#include "base/file_io.h"

namespace app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTemporaryMark = ".qm-yaziliyor-";
constexpr std::size_t kTemporarySuffixDigits = 16;
// How many "-N" names a new file tries before it gives up.
constexpr int kNewNameAttempts = 1000;

base::Error io_failure(const char* prefix, int error) {
  return base::with_prefix(prefix, base::io_error_text(error));
}

int flock_retrying(int fd, int operation) {
  int result;
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Removes the temporary files that saves cut short left in the folder: regular files of our
// naming only, never a link, a folder or any other name.
void remove_leftovers(int folder_fd) {
  base::UniqueFd listing_fd(::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing_fd) return;
  DIR* listing = ::fdopendir(listing_fd.get());
  if (!listing) return;
  listing_fd.release();  // the listing owns it now and closes it with itself
  while (const dirent* entry = ::readdir(listing)) {
    if (!is_temporary_name(entry->d_name)) continue;
    struct stat info {};
    if (::fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(info.st_mode)) ::unlinkat(folder_fd, entry->d_name, 0);
  }
  ::closedir(listing);
}

// One save in a folder, from before its temporary file exists until it is renamed or removed:
// holds the folder's lock shared, after removing the leftovers when no other save runs. The lock
// is taken on a description of the folder of its own, since a lock is shared by every user of
// one description (two threads saving through one folder handle would not keep each other
// out). Where the file system has no locks, nothing is removed.
class SaveInFolder {
 public:
  explicit SaveInFolder(int folder_fd)
      : fd_(::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (!fd_) return;
    if (flock_retrying(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
      remove_leftovers(fd_.get());
      flock_retrying(fd_.get(), LOCK_SH);
    } else if (errno == EWOULDBLOCK) {
      // Another save runs, or removes leftovers for a moment: share the folder with it.
      flock_retrying(fd_.get(), LOCK_SH);
    }
  }

 private:
  base::UniqueFd fd_;  // closing it lets the lock go
};

// Writes `bytes` to a new temporary file for `name` and flushes it; then `place` gives it its
// final name (0) or fails (an errno value). The temporary file never outlives a failure.
base::Result<void> save_through_temporary(const FolderHandle& folder, std::string_view name,
                                          std::span<const std::uint8_t> bytes,
                                          const std::function<int(const std::string&)>& place) {
  const SaveInFolder save(folder.fd());
  const std::string temporary = temporary_name(name);
  base::UniqueFd fd(::openat(folder.fd(), temporary.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return io_failure("yazilamadi", errno);
  const auto fail = [&](int error) {
    fd.reset();
    ::unlinkat(folder.fd(), temporary.c_str(), 0);
    return io_failure("yazilamadi", error);
  };
  const int written = base::write_all(
      fd.get(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (written != 0) return fail(written);
  // A file system that allocates late reports a full disk here or at close, not at write.
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (const int closed = fd.close_now(); closed != 0) return fail(closed);
  if (const int error = place(temporary); error != 0) return fail(error);
  ::fsync(folder.fd());  // the new name itself; the file is complete either way
  return {};
}

// Gives the temporary file the name `name` unless a file has it: 0, EEXIST, or another errno.
int rename_without_replacing(int folder_fd, const std::string& temporary, const std::string& name) {
  if (::renameat2(folder_fd, temporary.c_str(), folder_fd, name.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a second link fails just as well on a taken name.
  if (::linkat(folder_fd, temporary.c_str(), folder_fd, name.c_str(), 0) != 0) return errno;
  ::unlinkat(folder_fd, temporary.c_str(), 0);
  return 0;
}

}  // namespace

std::string temporary_name(std::string_view name) {
  // Drawn from the kernel on every call: a generator seeded once would give a process forked
  // from this one the same names.
  std::uint32_t random[2];
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    random[0] = g_random_int();
    random[1] = g_random_int();
  }
  char suffix[kTemporarySuffixDigits + 1];
  g_snprintf(suffix, sizeof suffix, "%08x%08x", random[0], random[1]);
  return "." + std::string(name) + std::string(kTemporaryMark) + suffix;
}

bool is_temporary_name(std::string_view name) {
  if (name.size() < 2 + kTemporaryMark.size() + kTemporarySuffixDigits || name.front() != '.') {
    return false;
  }
  const auto suffix = name.substr(name.size() - kTemporarySuffixDigits);
  for (const char c : suffix) {
    if (!base::ascii_is_digit(c) && !(c >= 'a' && c <= 'f')) return false;
  }
  return name.substr(0, name.size() - kTemporarySuffixDigits).ends_with(kTemporaryMark);
}

base::Result<FolderHandle> open_quillmarrow_folder(UserFolder kind) {
  auto base_folder = webshell::user_media_dir(kind);
  if (!base_folder) return base::with_prefix("klasor bulunamadi", base_folder.error());
  std::error_code ec;
  fs::create_directories(*base_folder, ec);
  if (ec) return base::with_prefix("klasor acilamadi", base::io_error_text(ec));
  const base::UniqueFd base_fd(::open(base_folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base_fd) return io_failure("klasor acilamadi", errno);
  if (::mkdirat(base_fd.get(), user_subfolder, 0755) != 0 && errno != EEXIST) {
    return io_failure("klasor acilamadi", errno);
  }
  base::UniqueFd fd(
      ::openat(base_fd.get(), user_subfolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return io_failure("klasor acilamadi", errno);
  return FolderHandle(std::move(fd), *base_folder / user_subfolder);
}

base::Result<void> replace_file(const FolderHandle& folder, const std::string& name,
                                std::span<const std::uint8_t> bytes) {
  return save_through_temporary(folder, name, bytes, [&](const std::string& temporary) {
    return ::renameat(folder.fd(), temporary.c_str(), folder.fd(), name.c_str()) == 0 ? 0 : errno;
  });
}

base::Result<std::string> save_new_file(const FolderHandle& folder, std::string_view stem,
                                        std::string_view extension,
                                        std::span<const std::uint8_t> bytes) {
  const std::string first = std::string(stem) + std::string(extension);
  std::string chosen;
  auto saved = save_through_temporary(folder, first, bytes, [&](const std::string& temporary) {
    for (int attempt = 0; attempt < kNewNameAttempts; ++attempt) {
      const std::string name =
          attempt == 0 ? first
                       : std::string(stem) + "-" + std::to_string(attempt) + std::string(extension);
      const int error = rename_without_replacing(folder.fd(), temporary, name);
      if (error != EEXIST) {
        if (error == 0) chosen = name;
        return error;
      }
    }
    return EEXIST;
  });
  if (!saved) return std::move(saved).take_error();
  return chosen;
}

}  // namespace app
