// The shell's self-update facility: reads the release manifest from the configured endpoints,
// compares versions, downloads the signed installer into the cache folder, verifies its minisign
// signature against the publisher's key, and starts it detached in passive mode. No GTK: the
// app passes the endpoints, key, running version and cache folder in.
//
// Release manifest ("latest.json"):
//   {"version": "1.0.21", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 minisign>"}}}
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/result.h"
#include "core/http/http_client.h"

namespace core {

// The release-manifest key of this platform's installer.
inline constexpr std::string_view self_update_target = "linux-x86_64";

struct SelfUpdateSettings {
  std::vector<std::string> endpoints;  // tried in order; the first good manifest wins
  std::string public_key;              // base64 of a minisign public-key file
  std::string current_version;         // the running shell's semantic version
  // Where the downloaded installer is written: a folder of this user's own, mode 0700, so
  // that nobody else can swap the file between its check and its start.
  std::filesystem::path cache_dir;
  std::vector<std::string> installer_arguments;  // the install mode, e.g. {"--passive"}
  ClientSettings client;
};

// A newer release offered for this platform.
struct UpdateOffer {
  std::string version;
  std::string url;
  std::string signature;  // base64 of a minisign signature file over the installer bytes
};

// Semantic-version precedence: negative, 0 or positive as a is lower, equal or higher than b.
// Build metadata is ignored; a pre-release is lower than its release. Error on a malformed text.
base::Result<int> compare_versions(std::string_view a, std::string_view b);

// Reads a release manifest body; an offer when its version is newer than `current_version`
// and it names an installer for `target`, none when it is not newer.
base::Result<std::optional<UpdateOffer>> read_release_manifest(std::string_view body,
                                                               std::string_view current_version,
                                                               std::string_view target);

// Asks each endpoint in turn. Fails with "guncelleme bildirimi alinamadi: " and every
// endpoint's failure ("{endpoint}: {text}", joined by " | ") when none answers a valid manifest.
asio::awaitable<base::Result<std::optional<UpdateOffer>>> check_for_self_update(
    SelfUpdateSettings settings);

// The downloaded installer in the cache folder; not yet trusted, never executable. The file
// is removed when this goes away unless it was handed on to `verify_self_update`.
class DownloadedInstaller {
 public:
  explicit DownloadedInstaller(std::filesystem::path path) : path_(std::move(path)) {}
  DownloadedInstaller(DownloadedInstaller&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  DownloadedInstaller& operator=(DownloadedInstaller&&) = delete;
  DownloadedInstaller(const DownloadedInstaller&) = delete;
  ~DownloadedInstaller();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path release() { return std::exchange(path_, {}); }

 private:
  std::filesystem::path path_;
};

// An installer whose signature held. Only `verify_self_update` makes one.
class VerifiedInstaller {
 public:
  const std::filesystem::path& path() const { return path_; }

 private:
  friend base::Result<VerifiedInstaller> verify_self_update(const SelfUpdateSettings&,
                                                            const UpdateOffer&,
                                                            DownloadedInstaller);
  explicit VerifiedInstaller(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Called once per received chunk: its length and the announced total (the response's
// Content-Length; none when it announced none).
using ChunkCallback = std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)>;

// Downloads the offer's installer into the cache folder, after removing the installers that
// earlier runs left there. Errors: "guncelleme indirilemedi: "
// and the cause (the client's text, the HTTP status, a write failure, a cache folder that is
// not this user's own).
asio::awaitable<base::Result<DownloadedInstaller>> download_self_update(SelfUpdateSettings settings,
                                                                        UpdateOffer offer,
                                                                        ChunkCallback on_chunk);

// Checks the offer's signature over the downloaded file with the configured key. On failure
// the file is deleted and the error is "guncelleme imzasi dogrulanamadi: {cause}".
base::Result<VerifiedInstaller> verify_self_update(const SelfUpdateSettings& settings,
                                                   const UpdateOffer& offer,
                                                   DownloadedInstaller installer);

// Makes the verified installer executable and starts it detached in a session of its own
// with the settings' installer arguments. Error "guncelleme baslatilamadi: {cause}" when it
// cannot be started.
base::Result<void> install_self_update(const SelfUpdateSettings& settings,
                                       const VerifiedInstaller& installer);

// Creates `dir` when missing and makes sure it is a real folder (no symbolic link) owned by
// this user and closed to everybody else (mode 0700, tightened when it is ours but looser).
// The error names the folder and why it cannot be used.
base::Result<void> make_private_dir(const std::filesystem::path& dir);

}  // namespace core
