// The asset provider: the only source of the application's own pages and files.
// The framework serves every request of the app's origin through it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file_io.h"
#include "webshell/app.h"

namespace webshell {

// One asset of a provider's listing; the bytes stay owned by the provider.
struct AssetEntry {
  std::string key;
  std::span<const std::uint8_t> bytes;
};

// A regular file the provider opened for a key. The framework streams it to the page (read
// off the main thread, in ranges when asked), so a large file costs neither the window's
// responsiveness nor its size in memory. Move-only; owns the descriptor.
class AssetFile {
 public:
  AssetFile(base::UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}

  int fd() const { return fd_.get(); }
  std::uint64_t size() const { return size_; }
  // Hands the descriptor over; the file holds nothing afterwards.
  base::UniqueFd take_fd() { return std::move(fd_); }
  // The whole file, read now (for callers that want bytes); none when a read fails.
  std::optional<std::vector<std::uint8_t>> read_all() const;

 private:
  base::UniqueFd fd_;
  std::uint64_t size_;
};

// Keys begin with "/", use "/" as separator and have no trailing "/"
// ("/index.html", "/img/logo.svg"). The framework picks the content type; a
// provider gives bytes only.
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  // Called once on the main thread when the loop is ready: after the configured
  // windows exist, before the application's setup hook.
  virtual void setup(AppHandle app) = 0;
  // Called on the main thread for every request; none means "no such asset".
  virtual std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const = 0;
  // Called on the main thread before lookup() for each key: a provider whose assets live in
  // files answers them here, opened (quickly: the reading is the framework's), and none for
  // everything else. A key answered none here is then asked of lookup().
  virtual std::optional<AssetFile> open_file(std::string_view /*key*/) const {
    return std::nullopt;
  }
  // Called on the media server's threads, several at once, so it must be thread-safe: the file
  // a media element of the page plays for `key`, opened like open_file (a regular file, nothing
  // outside the provider's folder). None, the default, means "no such media file" (404): only
  // what a provider answers here plays in <audio> and <video>.
  virtual std::optional<AssetFile> open_media_file(std::string_view /*key*/) const {
    return std::nullopt;
  }
  virtual std::vector<AssetEntry> list() const = 0;
  // Content-security hashes of an HTML page ("sha256-..." texts); may be empty.
  // The framework adds no content-security policy of its own (the config has
  // none to extend), so it does not call this while serving pages today.
  virtual std::vector<std::string> page_hashes(std::string_view key) const = 0;
};

}  // namespace webshell
