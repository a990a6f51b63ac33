// Saving a file the page sent into the program's own folder of a user folder, so that nothing
// outside that folder is ever written: the "Quillmarrow" folder and the final name are never
// followed when they are symbolic links, the bytes go to a temporary file in the same folder
// that is renamed over the final name only once all of them are on disk, and a failed save
// leaves no file of its own behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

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

// Writes `bytes` to a new temporary file in `folder`, flushes it to disk and renames it over
// `name` (a plain name, no separator). A link under `name` is replaced, never followed. On
// any failure the temporary file is removed and the result is "yazilamadi: {}".
base::Result<void> replace_file(const FolderHandle& folder, const std::string& name,
                                std::span<const std::uint8_t> bytes);

}  // namespace app
