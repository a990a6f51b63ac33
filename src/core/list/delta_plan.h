// The changed-file plan: which files of a new version's list must be downloaded,
// and which can be taken over from the installed version, decided from what is
// already on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/list/file_list.h"

namespace core {

// Name of the raw list bytes kept inside every version folder installed with a list.
inline constexpr const char* installed_list_file = ".qm-liste.json";

// A file the new version takes over unchanged from the installed one.
struct ReuseEntry {
  std::string path;              // relative to the version folder, parts separated by "/"
  std::filesystem::path source;  // the file in the installed version's folder
};

struct DeltaPlan {
  std::vector<ListEntry> downloads;  // in list order
  std::vector<ReuseEntry> reuse;     // in list order; to be linked or copied into staging
  std::uint64_t download_bytes = 0;  // sum of the sizes in `downloads`
};

// Compares the new list with the staging folder and the installed version's folder.
// For each entry, in this order: a staging file of the listed length is in place
// (not hashed, so an interrupted update resumes cheaply); without an installed
// folder, or when the installed file is missing or of another length, it is a
// download; with an installed ".qm-liste.json", the installed file is reused only
// when that list names the same path with the same size and hash; without a usable
// installed list, `hash_when_unlisted` decides: false trusts the length (the status
// check, which must stay fast), true hashes the installed file in 1 MiB chunks (the
// install). A path listed more than once is planned once, from its last entry. Never fails: an unreadable installed list means no list, an unreadable
// installed file means a download.
// `progress`, when given, is told (i, n) as the plan reaches entry i of n.
DeltaPlan plan_delta_update(const Liste& list, const std::filesystem::path& staging,
                            const std::optional<std::filesystem::path>& installed,
                            bool hash_when_unlisted,
                            const std::function<void(std::size_t, std::size_t)>& progress = {});

}  // namespace core
