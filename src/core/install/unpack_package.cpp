#include "core/install/unpack_package.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "base/file_io.h"
#include "core/game_progress.h"
#include "core/install/zip_entry_path.h"
#include "core/io_error.h"

namespace core {
namespace {

// Bytes copied per read from an entry into its file; an entry is never held whole.
constexpr std::size_t copy_chunk = 64 * 1024;
// A progress event goes out for each file entry whose index is a multiple of this.
constexpr std::uint64_t progress_every = 50;

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

std::string zip_code_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

base::Error copy_failure(std::string cause) {
  return base::with_prefix("acilamadi (yer yetmiyor olabilir)", cause);
}

// Copies the decompressed bytes of `entry` into `fd`; the text of the first failure, if any.
base::Result<void> copy_entry(zip_file_t* entry, int fd, std::vector<char>& buffer) {
  for (;;) {
    zip_int64_t got = zip_fread(entry, buffer.data(), buffer.size());
    if (got < 0) return copy_failure(zip_error_strerror(zip_file_get_error(entry)));
    if (got == 0) return {};
    const std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
    if (int error = base::write_all(fd, chunk); error != 0) {
      return copy_failure(io_error_text(error));
    }
  }
}

base::Result<void> make_folders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return base::with_prefix("klasor", io_error_text(error));
  return {};
}

}  // namespace

base::Result<void> unpack_package(EventSink* app, const std::filesystem::path& package,
                                  const std::filesystem::path& staging) {
  emit_game_progress(app, "aciliyor", 0, 1, 0);

  base::UniqueFd package_fd(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
  if (package_fd.get() < 0) return base::with_prefix("paket acilamadi", io_error_text(errno));

  int open_error = 0;
  Archive archive(zip_fdopen(package_fd.get(), 0, &open_error));
  if (!archive) return base::with_prefix("zip bozuk", zip_code_text(open_error));
  package_fd.release();  // the archive owns the descriptor now

  if (auto made = make_folders(staging); !made) return made;

  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::uint64_t entries = count < 0 ? 0 : static_cast<std::uint64_t>(count);
  std::vector<char> buffer(copy_chunk);

  for (std::uint64_t i = 0; i < entries; ++i) {
    Entry entry(zip_fopen_index(archive.get(), i, 0));
    if (!entry) {
      return base::with_prefix("zip girdisi", zip_error_strerror(zip_get_error(archive.get())));
    }

    // libzip hands out names as C strings and turns a NUL inside a stored name into a blank,
    // so the NUL rule of zip_entry_relative_path only meets names from other readers.
    const char* raw_name = zip_get_name(archive.get(), i, ZIP_FL_ENC_GUESS);
    if (raw_name == nullptr) {
      return base::with_prefix("zip girdisi", zip_error_strerror(zip_get_error(archive.get())));
    }
    std::string_view name(raw_name);
    std::optional<std::filesystem::path> relative = zip_entry_relative_path(name);
    if (!relative) continue;
    std::filesystem::path out = staging / *relative;

    if (is_zip_folder_entry(name)) {
      if (auto made = make_folders(out); !made) return made;
      continue;
    }
    // A file name that resolves to no part ("a/..") names the staging folder itself.
    if (relative->empty()) continue;

    if (auto made = make_folders(out.parent_path()); !made) return made;
    base::UniqueFd file(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file.get() < 0) return base::with_prefix("yazilamadi", io_error_text(errno));
    if (auto copied = copy_entry(entry.get(), file.get(), buffer); !copied) return copied;
    if (int close_error = file.close_now(); close_error != 0) {
      return copy_failure(io_error_text(close_error));
    }

    if (i % progress_every == 0) {
      emit_game_progress(app, "aciliyor", i, entries, static_cast<std::uint8_t>(i * 100 / entries));
    }
  }
  return {};
}

}  // namespace core
