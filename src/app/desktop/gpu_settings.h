// The stored GPU preference: "gpu-tercihi.json" in the application's data folder. It is the
// only setting the shell keeps, and it is read before the application exists.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/record/json_record.h"

namespace app {

inline constexpr const char* gpu_settings_file = "gpu-tercihi.json";

struct Ayar {
  std::optional<bool> acik;          // the player's choice; none (never chosen) counts as on
  std::vector<std::string> yazilan;  // executables whose preference this shell wrote, in order
};

// The data folder (from the environment, not from the application) joined with
// "gpu-tercihi.json"; none when the environment names no home.
std::optional<std::filesystem::path> gpu_settings_path();

// The stored record, or the default one (no choice, nothing written) when the file is missing,
// unreadable, not UTF-8 or not an Ayar. Never fails.
Ayar load_gpu_settings();

// Writes the record in its compact form (both keys, "acik" null when no choice was made),
// creating the folder when missing. Failures are dropped.
void save_gpu_settings(const Ayar& record);

// The answer of "gpu_tercihi": the stored choice, true when none was made.
bool gpu_tercihi();

}  // namespace app

// Reads as an object or as an array of one or two elements [acik, yazilan]; "yazilan" may be
// missing but not null.
template <>
struct core::json::RecordLayout<app::Ayar> {
  static constexpr std::string_view name = "Ayar";
  static constexpr auto fields = std::tuple{core::json::optional("acik", &app::Ayar::acik),
                                            core::json::defaulted("yazilan", &app::Ayar::yazilan)};
  static constexpr std::size_t array_min = 1;
};
