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

namespace {

// Writes the installer to its file and hashes it as it arrives, on the thread that drives
// the client's transfers; the body is held to the offered size.
class InstallerWriter : public BodySink {
 public:
  InstallerWriter(const SelfUpdateSettings& settings, const UpdateOffer& offer, fs::path path,
                  ChunkCallback on_chunk)
      : cache_dir_(settings.cache_dir),
        size_(offer.size),
        path_(std::move(path)),
        on_chunk_(std::move(on_chunk)) {}

  SinkStep on_head(const ResponseHead& head) override {
    if (head.status < 200 || head.status > 299) return fail("HTTP " + status_text(head.status));
    announced_ = head.content_length;
    if (announced_ && *announced_ != size_) {
      return fail("sunucu " + std::to_string(*announced_) + " bayt bildirdi, beklenen " +
                  std::to_string(size_));
    }
    if (auto usable = make_private_dir(cache_dir_); !usable) return fail(usable.error());
    remove_earlier_installers(cache_dir_);
    // Owner-only and not executable until its signature has held.
    fd_ = base::UniqueFd(
        ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd_) return fail(io_error_text(errno));
    opened_ = true;
    return SinkStep::proceed();
  }

  SinkStep on_body(std::string_view bytes) override {
    if (bytes.size() > size_ - received_) {
      return fail("kurulum " + std::to_string(size_) + " bayttan uzun");
    }
    received_ += bytes.size();
    hash_.update(bytes);
    if (const int error = base::write_all(fd_.get(), bytes); error != 0) {
      return fail(io_error_text(error));
    }
    if (on_chunk_) on_chunk_(bytes.size(), announced_);
    return SinkStep::proceed();
  }

  // The whole installer reached the disk; the error text otherwise.
  base::Result<void> finish() {
    if (received_ != size_) {
      return base::err("kurulum eksik indi (" + std::to_string(received_) + "/" +
                       std::to_string(size_) + " bayt)");
    }
    if (::fsync(fd_.get()) != 0) return base::err(io_error_text(errno));
    if (const int error = fd_.close_now(); error != 0) return base::err(io_error_text(error));
    return {};
  }

  bool opened() const { return opened_; }
  const std::optional<std::string>& failure() const { return failure_; }
  minisign::PrehashState& hash() { return hash_; }

 private:
  SinkStep fail(std::string text) {
    failure_ = std::move(text);
    return SinkStep::stop_here();
  }

  fs::path cache_dir_;
  std::uint64_t size_;
  fs::path path_;
  ChunkCallback on_chunk_;
  std::optional<std::uint64_t> announced_;
  base::UniqueFd fd_;
  bool opened_ = false;
  std::uint64_t received_ = 0;
  minisign::PrehashState hash_;
  std::optional<std::string> failure_;
};

}  // namespace

asio::awaitable<base::Result<DownloadedInstaller>> download_self_update(SelfUpdateSettings settings,
                                                                        UpdateOffer offer,
                                                                        ChunkCallback on_chunk) {
  constexpr std::string_view prefix = "guncelleme indirilemedi";
  auto client = make_download_client(settings.client);
  if (!client) co_return base::with_prefix(prefix, client.error());
  const fs::path path = temporary_installer_path(settings.cache_dir);
  auto writer = std::make_shared<InstallerWriter>(settings, offer, path, std::move(on_chunk));
  Request request(offer.url);
  // The game waits while the installer comes: a server that does not even begin to answer
  // is left for a later start. Once it answers, a slow but moving download is never cut (the
  // client's speed floor ends one that crawls).
  request.answer_within = (*client)->settings().answer_timeout;
  const TransferOutcome outcome = co_await (*client)->fetch(std::move(request), writer);
  // From here the file goes with `installer` on every early return.
  DownloadedInstaller installer(writer->opened() ? path : fs::path(), {});
  if (!outcome.head) co_return base::with_prefix(prefix, outcome.error);
  if (writer->failure()) co_return base::with_prefix(prefix, *writer->failure());
  if (outcome.failed()) co_return base::with_prefix(prefix, outcome.error);
  if (auto finished = writer->finish(); !finished) {
    co_return base::with_prefix(prefix, finished.error());
  }
  co_return DownloadedInstaller(installer.release(), writer->hash().finish());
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
