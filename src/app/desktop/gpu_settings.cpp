#include "app/desktop/gpu_settings.h"

#include <fstream>
#include <system_error>

#include "app/manifest/app_manifest.h"
#include "base/file_io.h"
#include "base/utf8.h"
#include "webshell/app.h"

namespace app {

std::optional<std::filesystem::path> gpu_settings_path() {
  auto data_dir = webshell::app_data_dir_for(app_identifier);
  if (!data_dir) return std::nullopt;
  return *data_dir / gpu_settings_file;
}

Ayar load_gpu_settings() {
  const auto path = gpu_settings_path();
  if (!path) return {};
  // One short line; anything else (too long, not a regular file, unreadable) reads as the default.
  constexpr std::size_t max_settings_bytes = 64 * 1024;
  const auto text = base::read_whole_file(*path, max_settings_bytes);
  if (!text || !base::valid_utf8(*text)) return {};
  auto record = core::json::read_text<Ayar>(*text);
  if (!record) return {};
  return std::move(record).value();
}

void save_gpu_settings(const Ayar& record) {
  const auto path = gpu_settings_path();
  if (!path) return;
  std::error_code ignored;
  std::filesystem::create_directories(path->parent_path(), ignored);
  // Written in place: the file is one short line, and a torn write reads as the default.
  std::ofstream(*path, std::ios::binary | std::ios::trunc) << core::json::write(record);
}

bool gpu_tercihi() { return load_gpu_settings().acik.value_or(true); }

}  // namespace app
