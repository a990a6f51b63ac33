// The download of an offered shell installer and its verification. The installer is written
// to the private cache folder as it arrives and hashed on the way, never held in memory; it
// stays non-executable until its signature has held.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>

#include "base/result.h"
#include "core/self_update/release_manifest.h"
#include "core/self_update/settings.h"

namespace core {

// The downloaded installer in the cache folder and the BLAKE2b-512 hash of its bytes as they
// arrived; not yet trusted, never executable. The file is removed when this goes away
// unless it was handed on to `verify_self_update`.
class DownloadedInstaller {
 public:
  DownloadedInstaller(std::filesystem::path path, const std::array<unsigned char, 64>& digest)
      : path_(std::move(path)), digest_(digest) {}
  DownloadedInstaller(DownloadedInstaller&& other) noexcept
      : path_(std::exchange(other.path_, {})), digest_(other.digest_) {}
  DownloadedInstaller& operator=(DownloadedInstaller&&) = delete;
  DownloadedInstaller(const DownloadedInstaller&) = delete;
  ~DownloadedInstaller();
  const std::filesystem::path& path() const { return path_; }
  const std::array<unsigned char, 64>& digest() const { return digest_; }
  std::filesystem::path release() { return std::exchange(path_, {}); }

 private:
  std::filesystem::path path_;
  std::array<unsigned char, 64> digest_;
};

// An installer whose signature held for the offer. Only `verify_self_update` makes one; the
// file is removed when this goes away.
class VerifiedInstaller {
 public:
  VerifiedInstaller(VerifiedInstaller&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  VerifiedInstaller& operator=(VerifiedInstaller&&) = delete;
  VerifiedInstaller(const VerifiedInstaller&) = delete;
  ~VerifiedInstaller();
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

// Downloads the offer's installer (`offer.url`, absolute) into the cache folder, after
// removing the installers that earlier runs left there. The server must begin its answer
// within the client's answer_timeout. Exactly `offer.size` bytes are
// accepted: a longer body is cut off at that size, an announced length that differs is
// refused before a byte is written. Errors: "guncelleme indirilemedi: " and the cause (the
// client's text, the HTTP status, the size, a write failure, a cache folder that is not this
// user's own).
asio::awaitable<base::Result<DownloadedInstaller>> download_self_update(SelfUpdateSettings settings,
                                                                        UpdateOffer offer,
                                                                        ChunkCallback on_chunk);

// Checks the offer's signature over the downloaded file's hash with the configured key and
// the trusted comment of this product, target and offered version. On failure the file is
// deleted and the error is "guncelleme imzasi dogrulanamadi: {cause}".
base::Result<VerifiedInstaller> verify_self_update(const SelfUpdateSettings& settings,
                                                   const UpdateOffer& offer,
                                                   DownloadedInstaller installer);

// Creates `dir` when missing and makes sure it is a real folder (no symbolic link) owned by
// this user and closed to everybody else (mode 0700, tightened when it is ours but looser).
// The error names the folder and why it cannot be used.
base::Result<void> make_private_dir(const std::filesystem::path& dir);

}  // namespace core
