// Moving an assembled version into place and making it the served one.
#pragma once

#include <dirent.h>

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/install/durable_steps.h"

namespace core {

// Name of the joined package in the game root; its identity file and part files carry this
// name followed by ".kimlik" and ".0" to ".5".
inline constexpr const char* package_file = "paket.indiriliyor";

// Staging folder of a version: root / "{name}.aciliyor".
std::filesystem::path staging_folder(const std::filesystem::path& root, std::string_view name);

// Full path, after a successful unpack: requires a regular file "index.html" at the top of
// the staging folder. Without one, the package is no game: the staging folder, the part files
// and the identity file are deleted and it fails with "paket eksik: index.html yok".
base::Result<void> require_entry_page(const std::filesystem::path& root,
                                      const std::filesystem::path& staging);

// Switches to the version assembled in `staging`, in an order that leaves a whole version
// served wherever a crash or a power cut stops it: flushes the new files, moves the folder to
// root/name, flushes the root, writes the marker (see write_active_marker), serves the new
// folder, then deletes every other folder of the root and every package leftover. An earlier
// folder of that name (a reinstall) trades places with the new one in one step; where the file
// system cannot swap, it is first renamed aside as "{name}.eski", then the new one is renamed
// in. When the flush fails, the staging folder is deleted: its files' lengths could be right
// while their bytes never reached the disk, and the next run would take them as complete.
// Answers the version folder.
base::Result<std::filesystem::path> activate_version(const std::filesystem::path& root,
                                                     std::string_view name,
                                                     const std::filesystem::path& staging,
                                                     DurableSteps& steps = system_steps());

// Reads the next entry of an open folder; readdir's contract (none with errno set on a
// failure, none with errno untouched at the end).
using ReadFolderEntry = struct dirent* (*)(DIR*);

// The folders directly inside `root` (links to folders excluded); empty when it cannot be
// listed. An entry that cannot be read or whose kind cannot be told is skipped and the
// listing goes on, so one bad entry never keeps the old versions behind it alive; only a
// run of failures in a row ends it (a folder that fails every read). `read` is readdir;
// tests put a failing reader in its place.
std::vector<std::filesystem::path> list_folders(const std::filesystem::path& root,
                                                ReadFolderEntry read = ::readdir);

// Deletes "paket.indiriliyor", its identity file and its six part files; errors are ignored.
void delete_package_leftovers(const std::filesystem::path& root);

}  // namespace core
