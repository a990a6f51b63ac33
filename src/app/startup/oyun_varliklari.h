// The asset provider of the program: the launcher page and its files come from the embedded
// set, every other key from the served game folder on disk, so the launcher page and the
// installed game share one origin and one local storage.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "webshell/app.h"
#include "webshell/scheme/asset_provider.h"

namespace app {

class OyunVarliklari final : public webshell::AssetProvider {
 public:
  explicit OyunVarliklari(std::unique_ptr<webshell::AssetProvider> embedded);

  void setup(webshell::AppHandle app) override { prepare_game_assets(app); }
  std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const override {
    return serve_asset(key);
  }
  // Game files as open files, which the framework streams; none for every other key.
  std::optional<webshell::AssetFile> open_file(std::string_view key) const override;
  // The same game files for the pages' <audio> and <video>, from the media server's threads:
  // open_file only copies the served folder under its lock and opens beneath it.
  std::optional<webshell::AssetFile> open_media_file(std::string_view key) const override {
    return open_file(key);
  }
  std::vector<webshell::AssetEntry> list() const override { return list_assets(); }
  std::vector<std::string> page_hashes(std::string_view key) const override {
    return forward_csp_hashes(key);
  }

  // "/kabuk.html" and "/kabuk-varlik/..." from the embedded set; any other key from the
  // served game folder when one is served (a miss there is final), else from the embedded
  // set, where "/index.html" means the launcher page.
  std::optional<std::vector<std::uint8_t>> serve_asset(std::string_view key) const;
  // The embedded set's listing; game files are never listed.
  std::vector<webshell::AssetEntry> list_assets() const;
  std::vector<std::string> forward_csp_hashes(std::string_view key) const;

  // Once, on the main thread when the loop is ready: the embedded set's setup, then
  // serve_active_version with the application's data folder.
  void prepare_game_assets(const webshell::AppHandle& app);

 private:
  std::unique_ptr<webshell::AssetProvider> embedded_;
};

// Serves the active version found under the data folder's game root (none when there is no
// valid active version) and fills the game root cache unless it is filled already. A data
// folder that could not be resolved changes nothing.
void serve_active_version(const base::Result<std::filesystem::path>& data_dir);

// The regular file `key` names inside `folder`, opened; none when the key is only slashes,
// has a part that is "..", holds ':' or '\', or when the file is missing, not regular, or
// resolves outside `folder` through a symbolic link. Refused keys never touch the disk.
std::optional<webshell::AssetFile> open_game_file(const std::filesystem::path& folder,
                                                  std::string_view key);
// The same file read whole; none also when the read fails.
std::optional<std::vector<std::uint8_t>> read_game_file(const std::filesystem::path& folder,
                                                        std::string_view key);

}  // namespace app
