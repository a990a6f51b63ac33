#include "app/desktop/saved_file.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <utility>

#include "base/file_io.h"

namespace app {

namespace fs = std::filesystem;

namespace {

base::Error io_failure(const char* prefix, int error) {
  return base::with_prefix(prefix, base::io_error_text(error));
}

// "." + name + ".qm-yaziliyor-" + 16 random hex digits: hidden, and never the name of another
// save running at the same time.
std::string temporary_name(const std::string& name) {
  char suffix[17];
  g_snprintf(suffix, sizeof suffix, "%08x%08x", g_random_int(), g_random_int());
  return "." + name + ".qm-yaziliyor-" + suffix;
}

}  // namespace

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
  if (::renameat(folder.fd(), temporary.c_str(), folder.fd(), name.c_str()) != 0) {
    return fail(errno);
  }
  ::fsync(folder.fd());  // the new name itself; the file is complete either way
  return {};
}

}  // namespace app
