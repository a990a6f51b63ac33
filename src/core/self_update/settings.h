// What the shell's self-update facility is given. No GTK: the app passes the settings of its
// manifest and its folders in; tests pass their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/http/http_client.h"
#include "core/http/server_memory.h"

namespace core {

struct SelfUpdateSettings {
  std::vector<std::string> endpoints;  // tried in order; the first good release manifest wins
  std::string public_key;              // base64 of a minisign public-key file
  std::string current_version;         // the running shell's semantic version
  std::string product;                 // the application identifier installer signatures name
  // Where the downloaded installer is written: a folder of this user's own, mode 0700, so
  // that nobody else can swap the file between its check and its start.
  std::filesystem::path cache_dir;
  // The record of the last install attempt, which keeps a failed version from being tried
  // at every start; empty: no record is kept.
  std::filesystem::path attempt_file;
  std::vector<std::string> installer_arguments;  // the install mode, e.g. {"--passive"}
  ClientSettings client;
  // Which servers failed lately. None: the process-wide memory, shared with the version
  // manifest's fetch (the two documents live on the same servers).
  std::shared_ptr<ServerMemory> server_memory;

  // A release manifest is a few hundred bytes; anything past this is not one.
  std::uint64_t max_manifest_bytes = 1024 * 1024;
  // The largest installer accepted, whatever the manifest announces.
  std::uint64_t max_installer_bytes = 512ull * 1024 * 1024;
  // How long the installer may run before it is stopped and the update counts as failed.
  std::chrono::seconds install_timeout{300};
  // How long a version whose install failed is not offered again.
  std::chrono::seconds retry_after{24 * 60 * 60};
};

}  // namespace core
