#include "core/self_update/installer_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

#include <asio/this_coro.hpp>

#include "base/file_io.h"
#include "core/http/status_text.h"
#include "core/io_error.h"
#include "core/manifest/minisign.h"
#include "core/self_update/installer_signature.h"

namespace core {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view file_prefix = "kabuk-guncelleme-";
constexpr std::string_view file_suffix = ".indiriliyor";

// Nanoseconds and a counter keep concurrent downloads of one process apart.
fs::path temporary_installer_path(const fs::path& cache_dir) {
  static std::atomic<unsigned> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return cache_dir /
         (std::string(file_prefix) + std::to_string(::getpid()) + "-" + std::to_string(now) + "-" +
          std::to_string(counter++) + std::string(file_suffix));
}

// Installers of earlier runs that ended before removing theirs (killed, or cut off by a
// power loss). Files of this process (downloads running now) are kept; nothing but this
// facility's own names is touched, and failures are dropped.
void remove_earlier_installers(const fs::path& cache_dir) {
  const std::string own = std::string(file_prefix) + std::to_string(::getpid()) + "-";
  std::error_code ec;
  for (fs::directory_iterator it(cache_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(file_prefix) && name.ends_with(file_suffix) && !name.starts_with(own)) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

void remove_quietly(const fs::path& path) {
  if (path.empty()) return;
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace

DownloadedInstaller::~DownloadedInstaller() { remove_quietly(path_); }

VerifiedInstaller::~VerifiedInstaller() { remove_quietly(path_); }

base::Result<void> make_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return base::err(dir.string() + ": " + io_error_text(ec));
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) {
    return base::err(dir.string() + ": " + io_error_text(errno));
  }
  if (!S_ISDIR(info.st_mode)) return base::err(dir.string() + ": not a folder");
  if (info.st_uid != ::geteuid()) return base::err(dir.string() + ": owned by another user");
  if ((info.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return base::err(dir.string() + ": " + io_error_text(errno));
  }
  return {};
}

asio::awaitable<base::Result<DownloadedInstaller>> download_self_update(SelfUpdateSettings settings,
                                                                        UpdateOffer offer,
                                                                        ChunkCallback on_chunk) {
  constexpr std::string_view prefix = "guncelleme indirilemedi";
  auto client = make_download_client(co_await asio::this_coro::executor, settings.client);
  if (!client) co_return base::with_prefix(prefix, client.error());
  auto response = co_await (*client)->get(offer.url);
  if (!response) co_return base::with_prefix(prefix, response.error());
  if (response->status() < 200 || response->status() > 299) {
    co_return base::with_prefix(prefix, "HTTP " + status_text(response->status()));
  }
  if (const auto announced = response->content_length(); announced && *announced != offer.size) {
    co_return base::with_prefix(prefix, "sunucu " + std::to_string(*announced) +
                                            " bayt bildirdi, beklenen " +
                                            std::to_string(offer.size));
  }
  if (auto usable = make_private_dir(settings.cache_dir); !usable) {
    co_return base::with_prefix(prefix, usable.error());
  }
  remove_earlier_installers(settings.cache_dir);
  const fs::path path = temporary_installer_path(settings.cache_dir);
  // Owner-only and not executable until its signature has held.
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) co_return base::with_prefix(prefix, io_error_text(errno));
  // From here the file goes with `installer` on every early return.
  DownloadedInstaller installer(path, {});
  minisign::PrehashState hash;
  std::uint64_t received = 0;
  for (;;) {
    auto chunk = co_await response->next_chunk();
    if (!chunk) co_return base::with_prefix(prefix, chunk.error());
    if (!*chunk) break;
    const std::string& bytes = **chunk;
    if (bytes.size() > offer.size - received) {
      co_return base::with_prefix(prefix,
                                  "kurulum " + std::to_string(offer.size) + " bayttan uzun");
    }
    received += bytes.size();
    hash.update(bytes);
    if (const int error = base::write_all(fd.get(), bytes); error != 0) {
      co_return base::with_prefix(prefix, io_error_text(error));
    }
    if (on_chunk) on_chunk(bytes.size(), response->content_length());
  }
  if (received != offer.size) {
    co_return base::with_prefix(prefix, "kurulum eksik indi (" + std::to_string(received) + "/" +
                                            std::to_string(offer.size) + " bayt)");
  }
  if (::fsync(fd.get()) != 0) co_return base::with_prefix(prefix, io_error_text(errno));
  if (const int error = fd.close_now(); error != 0) {
    co_return base::with_prefix(prefix, io_error_text(error));
  }
  co_return DownloadedInstaller(installer.release(), hash.finish());
}

base::Result<VerifiedInstaller> verify_self_update(const SelfUpdateSettings& settings,
                                                   const UpdateOffer& offer,
                                                   DownloadedInstaller installer) {
  // `installer` deletes the file on every early return.
  const auto checked = verify_installer_signature(
      settings.public_key, offer.signature,
      installer_trusted_comment(settings.product, self_update_target, offer.version),
      installer.digest());
  if (!checked) return base::with_prefix("guncelleme imzasi dogrulanamadi", checked.error());
  return VerifiedInstaller(installer.release());
}

}  // namespace core
