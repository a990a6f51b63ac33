/*
 * Compares versions, looks for a newer release, downloads its installer, checks the signature and
 * starts it. Each step feeds the next: check_for_self_update yields an UpdateOffer,
 * download_self_update turns it into a file in the cache folder, verify_self_update trades that
 * file for a VerifiedInstaller, and install_self_update accepts nothing else. Until verification
 * succeeds, the file belongs to an object that deletes it when destroyed, so a failed step leaves
 * no installer behind. Failures come back as base::Result errors, prefixed with the step that
 * failed.
 */
#include "core/self_update.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <system_error>

#include <asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "base/file_io.h"
#include "core/http/status_text.h"
#include "core/io_error.h"
#include "core/manifest/signature_check.h"

// POSIX leaves this declaration to the program; install_self_update passes it on so the installer
// inherits the environment.
extern char** environ;

namespace core {

namespace {

// The signature check reads the installer whole; an installer is tens of MiB, so a file past
// this is no installer of ours.
constexpr std::size_t max_installer_read_bytes = 512 * 1024 * 1024;

namespace fs = std::filesystem;

// Build metadata has no place here because it does not affect order: 1.2.3+a and 1.2.3+b compare
// equal.
struct ParsedVersion {
  std::uint64_t numbers[3]{};
  std::vector<std::string> pre_release;  // empty: a release
};

bool is_numeric(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Empty parts are kept: "a..b" gives "a", "", "b", and an empty text gives one empty part.
// parse_version relies on this to refuse stray dots. The views point into `text` and must not
// outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Cuts the text from the back: first at '+', because build metadata may itself contain '-', then
// at the first '-', because the three numbers cannot. "1.0.0-rc-1.2+x-y" thus gives 1, 0, 0 with
// the pre-release identifiers "rc-1" and "2".
std::optional<ParsedVersion> parse_version(std::string_view text) {
  if (const auto plus = text.find('+'); plus != text.npos) {
    const auto build = split(text.substr(plus + 1), '.');
    for (const auto part : build) {
      if (part.empty()) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  ParsedVersion version;
  if (const auto dash = text.find('-'); dash != text.npos) {
    for (const auto part : split(text.substr(dash + 1), '.')) {
      // "0" and "0a" pass, "01" does not. compare_identifiers needs this, since it ranks numbers
      // by their length.
      if (part.empty() || (is_numeric(part) && part.size() > 1 && part[0] == '0')) {
        return std::nullopt;
      }
      version.pre_release.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const auto core_parts = split(text, '.');
  if (core_parts.size() != 3) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto part = core_parts[i];
    if (!is_numeric(part) || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    const auto [end, ec] =
        std::from_chars(part.data(), part.data() + part.size(), version.numbers[i]);
    // A number beyond 64 bits, such as 18446744073709551616, makes from_chars report out of range,
    // so the version is refused rather than wrapped. Pre-release numbers have no such limit
    // because they stay text.
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  }
  return version;
}

int compare_identifiers(const std::string& a, const std::string& b) {
  const bool a_num = is_numeric(a);
  const bool b_num = is_numeric(b);
  if (a_num && b_num) {
    // The shorter number is the smaller one, so "9" ranks below "10" although it sorts after it as
    // text. At equal length text order is numeric order, and no conversion can overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (a_num != b_num) return a_num ? -1 : 1;  // numeric identifiers rank lower
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// Nanoseconds and a counter keep concurrent downloads of one process apart.
fs::path temporary_installer_path(const fs::path& cache_dir) {
  static std::atomic<unsigned> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  // remove_earlier_installers recognises files by this prefix, the process id right after it and
  // the suffix; change them in both places together.
  return cache_dir / ("kabuk-guncelleme-" + std::to_string(::getpid()) + "-" + std::to_string(now) +
                      "-" + std::to_string(counter++) + ".indiriliyor");
}

// Installers of earlier runs: each run that started one ended at once and left its file for the
// installer to run from. Files of this process (downloads running now) are kept; nothing but
// this facility's own names is touched, and failures are dropped.
void remove_earlier_installers(const fs::path& cache_dir) {
  // The closing "-" matters: without it process 12 would also take the files of process 123 for
  // its own.
  const std::string own = "kabuk-guncelleme-" + std::to_string(::getpid()) + "-";
  std::error_code ec;
  for (fs::directory_iterator it(cache_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("kabuk-guncelleme-") && name.ends_with(".indiriliyor") &&
        !name.starts_with(own)) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

}  // namespace

// Gives -1, 0 or 1 as `a` ranks below, equal to or above `b`: 1.2.0-rc.2 < 1.2.0-rc.10 < 1.2.0. A
// version that does not parse is an error, never a rank.
base::Result<int> compare_versions(std::string_view a, std::string_view b) {
  const auto left = parse_version(a);
  if (!left) return base::err("gecersiz surum: " + std::string(a));
  const auto right = parse_version(b);
  if (!right) return base::err("gecersiz surum: " + std::string(b));
  for (std::size_t i = 0; i < 3; ++i) {
    if (left->numbers[i] != right->numbers[i]) {
      return left->numbers[i] < right->numbers[i] ? -1 : 1;
    }
  }
  const auto& lp = left->pre_release;
  const auto& rp = right->pre_release;
  if (lp.empty() || rp.empty()) {
    if (lp.empty() == rp.empty()) return 0;
    return lp.empty() ? 1 : -1;  // a release outranks its pre-releases
  }
  for (std::size_t i = 0; i < lp.size() && i < rp.size(); ++i) {
    if (const int c = compare_identifiers(lp[i], rp[i]); c != 0) return c;
  }
  // All shared identifiers are equal here, so the longer list ranks higher: 1.0.0-alpha <
  // 1.0.0-alpha.1.
  if (lp.size() == rp.size()) return 0;
  return lp.size() < rp.size() ? -1 : 1;
}

// An empty optional means the manifest was read and offers nothing newer; an error means it could
// not be used. check_for_self_update tries its next endpoint only on an error.
base::Result<std::optional<UpdateOffer>> read_release_manifest(std::string_view body,
                                                               std::string_view current_version,
                                                               std::string_view target) {
  // The `false` turns exceptions off: malformed JSON comes back as a discarded value, tested next.
  const auto manifest = nlohmann::json::parse(body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) {
    return base::err("gecersiz guncelleme bildirimi");
  }
  const auto version = manifest.find("version");
  if (version == manifest.end() || !version->is_string()) {
    return base::err("gecersiz guncelleme bildirimi: version");
  }
  const auto order = compare_versions(version->get<std::string>(), current_version);
  if (!order) return base::err("gecersiz guncelleme bildirimi: " + order.error());
  // Decided before `platforms` is looked at, so a manifest for the current or an older version is
  // no error even when it lacks this target.
  if (*order <= 0) return std::optional<UpdateOffer>();

  const auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) {
    return base::err("gecersiz guncelleme bildirimi: platforms");
  }
  const auto platform = platforms->find(std::string(target));
  if (platform == platforms->end()) {
    return base::err("guncelleme bu platform icin yok: " + std::string(target));
  }
  // end() stands both for a missing member and for an entry that is not an object, so the single
  // test below refuses either before dereferencing anything.
  const auto url = platform->is_object() ? platform->find("url") : platform->end();
  const auto signature = platform->is_object() ? platform->find("signature") : platform->end();
  if (url == platform->end() || !url->is_string() || signature == platform->end() ||
      !signature->is_string()) {
    return base::err("gecersiz guncelleme bildirimi: " + std::string(target));
  }
  return std::optional<UpdateOffer>(UpdateOffer{
      version->get<std::string>(), url->get<std::string>(), signature->get<std::string>()});
}

// Asks the endpoints in order, and the first usable manifest settles the matter. The settings are
// taken by value so that they live in the coroutine across its suspensions.
asio::awaitable<base::Result<std::optional<UpdateOffer>>> check_for_self_update(
    SelfUpdateSettings settings) {
  auto client = make_download_client(co_await asio::this_coro::executor, settings.client);
  if (!client) co_return base::err(client.error());
  std::string failures;
  for (const std::string& endpoint : settings.endpoints) {
    std::string failure;
    auto response = co_await (*client)->get(endpoint);
    if (!response) {
      failure = response.error();
    } else if (response->status() < 200 || response->status() > 299) {
      failure = "HTTP " + status_text(response->status());
    } else {
      auto body = co_await read_body(*response);
      if (!body) {
        failure = body.error();
      } else {
        auto offer = read_release_manifest(*body, settings.current_version, self_update_target);
        // This tests the Result, not the optional inside it: "nothing newer" is an answer too and
        // ends the search.
        if (offer) co_return offer;
        failure = offer.error();
      }
    }
    if (!failures.empty()) failures += " | ";
    failures += endpoint + ": " + failure;
  }
  // Each pass that does not return adds to `failures`, so it is empty only when no endpoint was
  // configured.
  if (failures.empty()) failures = "adres yok";
  co_return base::with_prefix("guncelleme bildirimi alinamadi", failures);
}

// Creates the folder or takes over an existing one, provided it is a real folder of the effective
// user. Permissions are only narrowed: 0755 has bits within 077 and becomes 0700, while 0700 is
// left alone.
base::Result<void> make_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return base::err(dir.string() + ": " + io_error_text(ec));
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0)
    return base::err(dir.string() + ": " + io_error_text(errno));
  if (!S_ISDIR(info.st_mode)) return base::err(dir.string() + ": not a folder");
  if (info.st_uid != ::geteuid()) return base::err(dir.string() + ": owned by another user");
  if ((info.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return base::err(dir.string() + ": " + io_error_text(errno));
  }
  return {};
}

// An empty path means there is no file to delete. A failed removal is dropped, as a destructor has
// no way to report it.
DownloadedInstaller::~DownloadedInstaller() {
  if (!path_.empty()) {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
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
  if (auto usable = make_private_dir(settings.cache_dir); !usable) {
    co_return base::with_prefix(prefix, usable.error());
  }
  remove_earlier_installers(settings.cache_dir);
  // Created before the file is opened, so each later co_return, after a broken transfer or a full
  // disk for instance, deletes the partial file.
  DownloadedInstaller installer(temporary_installer_path(settings.cache_dir));
  // Owner-only and not executable until its signature has held.
  const int fd = ::open(installer.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) co_return base::with_prefix(prefix, io_error_text(errno));
  // Closes the descriptor on every way out. Declared after `installer`, it is destroyed first, so
  // the file is closed before it is deleted.
  struct Fd {
    int fd;
    ~Fd() { ::close(fd); }
  } owned{fd};
  for (;;) {
    auto chunk = co_await response->next_chunk();
    if (!chunk) co_return base::with_prefix(prefix, chunk.error());
    // Two levels: a failed Result is a transfer error, an empty optional inside a good one is the
    // end of the body.
    if (!*chunk) break;
    const std::string& bytes = **chunk;
    if (int error = base::write_all(fd, bytes); error != 0) {
      co_return base::with_prefix(prefix, io_error_text(error));
    }
    // Reports the size of this chunk, not the running total; the callback may be unset.
    if (on_chunk) on_chunk(bytes.size(), response->content_length());
  }
  // Brings out write errors the system had deferred while they can still fail the download.
  if (::fsync(fd) != 0) co_return base::with_prefix(prefix, io_error_text(errno));
  co_return installer;
}

// Takes the installer by value and so consumes it: a file that fails the check cannot be tried
// again and must be downloaded anew.
base::Result<VerifiedInstaller> verify_self_update(const SelfUpdateSettings& settings,
                                                   const UpdateOffer& offer,
                                                   DownloadedInstaller installer) {
  constexpr std::string_view prefix = "guncelleme imzasi dogrulanamadi";
  // `installer` deletes the file on every early return.
  const auto bytes = base::read_whole_file(installer.path(), max_installer_read_bytes);
  if (!bytes) return base::with_prefix(prefix, "dosya okunamadi");
  const auto checked = verify_with_builtin_key(*bytes, offer.signature, settings.public_key);
  if (!checked) return base::with_prefix(prefix, checked.error());
  // release() hands the file over, so the destructor of `installer` no longer deletes it.
  return VerifiedInstaller(installer.release());
}

// Returns once the installer has been started and does not wait for it; success says nothing about
// how the installation ends.
base::Result<void> install_self_update(const SelfUpdateSettings& settings,
                                       const VerifiedInstaller& installer) {
  constexpr std::string_view prefix = "guncelleme baslatilamadi";
  if (::chmod(installer.path().c_str(), 0700) != 0) {
    return base::with_prefix(prefix, io_error_text(errno));
  }
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return base::with_prefix(prefix, "posix_spawnattr");
  // A session of its own detaches the installer from this program's terminal and process group, so
  // signals sent to those do not reach it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::string program = installer.path().string();
  // posix_spawn wants pointers to mutable characters, hence the copies. `argv` points into
  // `program` and `arguments`, so neither may change before the call.
  std::vector<std::string> arguments = settings.installer_arguments;
  std::vector<char*> argv{program.data()};
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns its error number instead of setting errno, so `rc` is what gets worded.
  if (rc != 0) return base::with_prefix(prefix, io_error_text(rc));
  return {};
}

}  // namespace core
