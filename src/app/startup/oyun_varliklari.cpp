/*
 * Answers requests for files by key, choosing between the embedded set and a game folder on disk.
 * Byte lookups and open-file requests both take out the launcher's keys first, then ask core for
 * the served folder and go through open_game_file, which turns the key into a checked relative
 * path before opening it. The folder is shared state held by core, which setup fills through
 * serve_active_version; while it is none, lookups fall back to the embedded set.
 */
#include "app/startup/oyun_varliklari.h"

#include <system_error>

#include "core/install/active_version.h"
#include "core/install/game_root.h"
#include "core/install/served_game_dir.h"
#include "webshell/app.h"
#include "webshell/scheme/open_beneath.h"

namespace app {

namespace {

constexpr std::string_view launcher_page_key = "/kabuk.html";
constexpr std::string_view launcher_files_prefix = "/kabuk-varlik/";
constexpr std::string_view game_entry_key = "/index.html";

// The relative path a key names, or none when a part of it could leave the folder or name
// something other than a plain file name on any platform.
std::optional<std::filesystem::path> relative_game_path(std::string_view key) {
  while (!key.empty() && key.front() == '/') key.remove_prefix(1);
  if (key.empty()) return std::nullopt;
  std::filesystem::path relative;
  while (!key.empty()) {
    const auto slash = key.find('/');
    const auto part = key.substr(0, slash);
    // Without a further slash the part was the whole rest, so the key is emptied to end the loop.
    // For "/a//b" the parts are "a", "" and "b", giving a/b.
    key = slash == std::string_view::npos ? std::string_view{} : key.substr(slash + 1);
    if (part.empty()) continue;  // "//"
    if (part == ".." || part.find(':') != std::string_view::npos ||
        part.find('\\') != std::string_view::npos) {
      return std::nullopt;
    }
    // Appending an absolute path would replace what was gathered so far; a part cut at '/' can't
    // be one.
    relative /= std::filesystem::path(std::string(part));
  }
  return relative;
}

}  // namespace

OyunVarliklari::OyunVarliklari(std::unique_ptr<webshell::AssetProvider> embedded)
    : embedded_(std::move(embedded)) {}

std::optional<std::vector<std::uint8_t>> OyunVarliklari::serve_asset(std::string_view key) const {
  if (key == launcher_page_key) return embedded_->lookup(key);
  if (key.size() >= launcher_files_prefix.size() && key.starts_with(launcher_files_prefix)) {
    return embedded_->lookup(key);
  }
  // A copy: the lock is released before the disk is read.
  if (const auto folder = core::get_served_game_dir()) return read_game_file(*folder, key);
  if (key == game_entry_key) {
    if (auto page = embedded_->lookup(launcher_page_key)) return page;
    return embedded_->lookup(game_entry_key);
  }
  return embedded_->lookup(key);
}

std::optional<webshell::AssetFile> OyunVarliklari::open_file(std::string_view key) const {
  // Keeps the same split as serve_asset, so a game file of the same name can't stand in for a
  // launcher file.
  if (key == launcher_page_key || key.starts_with(launcher_files_prefix)) return std::nullopt;
  if (const auto folder = core::get_served_game_dir()) return open_game_file(*folder, key);
  return std::nullopt;
}

std::vector<webshell::AssetEntry> OyunVarliklari::list_assets() const { return embedded_->list(); }

std::vector<std::string> OyunVarliklari::forward_csp_hashes(std::string_view key) const {
  return embedded_->page_hashes(key);
}

void OyunVarliklari::prepare_game_assets(const webshell::AppHandle& app) {
  embedded_->setup(app);
  serve_active_version(app.app_data_dir());
}

void serve_active_version(const base::Result<std::filesystem::path>& data_dir) {
  if (!data_dir) return;
  auto root = *data_dir / core::game_root_folder;
  if (auto active = core::read_active_version(root)) {
    core::set_served_game_dir(std::move(active->folder));
  } else {
    // Clearing the folder sends "/index.html" back to the launcher page.
    core::set_served_game_dir(std::nullopt);
  }
  // Comes last because the move empties root, which read_active_version still needs above.
  core::game_root_cache().set_if_empty(std::move(root));
}

std::optional<webshell::AssetFile> open_game_file(const std::filesystem::path& folder,
                                                  std::string_view key) {
  const auto relative = relative_game_path(key);
  if (!relative) return std::nullopt;
  return webshell::open_file_beneath(folder, *relative);
}

std::optional<std::vector<std::uint8_t>> read_game_file(const std::filesystem::path& folder,
                                                        std::string_view key) {
  auto file = open_game_file(folder, key);
  if (!file) return std::nullopt;
  return file->read_all();
}

}  // namespace app
