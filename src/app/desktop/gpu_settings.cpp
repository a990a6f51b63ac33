#include "app/desktop/gpu_settings.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "app/manifest/app_manifest.h"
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
  std::error_code ec;
  if (!std::filesystem::is_regular_file(*path, ec)) return {};
  std::ifstream in(*path, std::ios::binary);
  if (!in) return {};
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad() || !base::valid_utf8(text)) return {};
  auto record = core::json::read_text<Ayar>(text);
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
