// Saving a file the page sent into the program's own folder of a user folder, so that nothing
// outside that folder is ever written: the "Quillmarrow" folder and the final name are never
// followed when they are symbolic links, the bytes go to a temporary file in the same folder
// that is renamed to the final name only once all of them are on disk, and a failed save
// leaves no file of its own behind.
//
// A save cut short (the program killed, the machine off) leaves its temporary file; the next
// save into the folder removes such files. Saves into one folder hold a shared lock on the
// folder while their temporary file exists; a save that gets the lock alone knows that no save
// runs there, so every temporary file of this naming is a leftover.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "app/desktop/user_folder.h"
#include "base/file_io.h"
#include "base/result.h"

namespace app {

// An open folder; closed on destruction.
class FolderHandle {
 public:
  FolderHandle(base::UniqueFd fd, std::filesystem::path path)
      : fd_(std::move(fd)), path_(std::move(path)) {}
  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  base::UniqueFd fd_;
  std::filesystem::path path_;
};

// Opens <folder of the kind>/Quillmarrow, creating what is missing. The kind's own folder
// may be a link the user made; "Quillmarrow" itself must be a real folder. Failures:
// "klasor bulunamadi: {}", "klasor acilamadi: {}".
base::Result<FolderHandle> open_quillmarrow_folder(UserFolder kind);

// The temporary file of a save of `name`: "." + name + ".qm-yaziliyor-" + 16 random hex digits,
// hidden and never the name of another save running at the same time (in this process or any
// other).
std::string temporary_name(std::string_view name);
// Whether `name` is one that temporary_name gives.
bool is_temporary_name(std::string_view name);

// Writes `bytes` to a new temporary file in `folder`, flushes it to disk and renames it over
// `name` (a plain name, no separator). A link under `name` is replaced, never followed. On
// any failure the temporary file is removed and the result is "yazilamadi: {}".
base::Result<void> replace_file(const FolderHandle& folder, const std::string& name,
                                std::span<const std::uint8_t> bytes);

// Saves `bytes` under a name that no file in `folder` has: stem + extension, or, when that is
// taken, stem + "-1" + extension, "-2" and so on. Nothing there is ever replaced, even by a save
// racing this one. Answers the name used; failures as replace_file.
base::Result<std::string> save_new_file(const FolderHandle& folder, std::string_view stem,
                                        std::string_view extension,
                                        std::span<const std::uint8_t> bytes);

}  // namespace app
