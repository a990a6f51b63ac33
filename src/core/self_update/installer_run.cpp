#include "core/self_update/installer_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/child_environment.h"
#include "base/file_io.h"
#include "core/io_error.h"


namespace core {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view failed = "guncelleme kurulamadi";
// The report is two short lines; the log is read only for its end.
constexpr std::size_t max_report_bytes = 8192;
constexpr std::size_t max_log_tail_bytes = 4096;
constexpr std::size_t max_quoted_line = 300;

// The last non-empty line the installer wrote, shortened; empty when it wrote none.
std::string last_output_line(const fs::path& log) {
  std::ifstream in(log, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const std::streamoff size = in.tellg();
  const std::streamoff start =
      size > static_cast<std::streamoff>(max_log_tail_bytes) ? size - max_log_tail_bytes : 0;
  in.seekg(start);
  std::string tail(static_cast<std::size_t>(size - start), '\0');
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  tail.resize(static_cast<std::size_t>(in.gcount()));
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r' || tail.back() == ' ')) {
    tail.pop_back();
  }
  const auto newline = tail.find_last_of('\n');
  std::string line = newline == std::string::npos ? tail : tail.substr(newline + 1);
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  if (line.size() > max_quoted_line) line = line.substr(0, max_quoted_line) + "...";
  return line;
}

base::Error failure(std::string cause, const fs::path& log) {
  if (const auto line = last_output_line(log); !line.empty()) cause += ": " + line;
  return base::with_prefix(failed, cause);
}

struct Report {
  std::string program;
  std::string version;
};

std::optional<Report> read_report(const fs::path& file) {
  const auto text = base::read_whole_file(file, max_report_bytes);
  if (!text) return std::nullopt;
  Report report;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("program=")) report.program = line.substr(8);
    if (line.starts_with("version=")) report.version = line.substr(8);
  }
  return report;
}

// The wait status of a child that nobody can wait for any more (it was reaped elsewhere).
constexpr int lost_child = -1;

// Reaps `pid`, waiting at most until `deadline`; its wait status (or lost_child), or none when
// it still runs.
std::optional<int> wait_until(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return lost_child;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

base::Result<InstalledShell> install_self_update(const SelfUpdateSettings& settings,
                                                 const UpdateOffer& offer,
                                                 const VerifiedInstaller& installer) {
  constexpr std::string_view not_started = "guncelleme baslatilamadi";
  const fs::path log = settings.cache_dir / "kurulum.log";
  const fs::path report_file =
      settings.cache_dir / ("kurulum-" + std::to_string(::getpid()) + ".rapor");
  std::error_code ignored;
  fs::remove(report_file, ignored);
  if (::chmod(installer.path().c_str(), 0700) != 0) {
    return base::with_prefix(not_started, io_error_text(errno));
  }

  SpawnSetup setup;
  // Its output goes to the log, its input is closed: the passive mode asks nothing, and no
  // other mode may hang on a question nobody sees.
  posix_spawn_file_actions_addopen(&setup.actions_, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions_, 1, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  posix_spawn_file_actions_adddup2(&setup.actions_, 1, 2);
  // Nothing else of this program (its sockets, its lock files) is handed to the installer.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions_, 3);
  // A session of its own, so that a stop reaches everything it started; the signal state of
  // this (threaded) program is not passed on.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&setup.attributes_, &none);
  posix_spawnattr_setsigdefault(&setup.attributes_, &defaults);
  posix_spawnattr_setflags(&setup.attributes_,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> arguments{installer.path().string()};
  arguments.insert(arguments.end(), settings.installer_arguments.begin(),
                   settings.installer_arguments.end());
  arguments.push_back("--report");
  arguments.push_back(report_file.string());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // The installer starts the new version: both get the user's environment, not this copy's.
  base::ChildEnvironment environment;
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &setup.actions_, &setup.attributes_, argv.data(),
                             environment.envp());
  if (rc != 0) return base::with_prefix(not_started, io_error_text(rc));

  const auto status = wait_until(pid, std::chrono::steady_clock::now() + settings.install_timeout);
  if (!status) {
    ::kill(-pid, SIGKILL);  // the session leader's group: the installer and its tools
    wait_until(pid, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    return failure(
        "kurulum " + std::to_string(settings.install_timeout.count()) + " saniyede bitmedi", log);
  }
  if (*status == lost_child) return failure("kurulumun sonu izlenemedi", log);
  if (WIFSIGNALED(*status)) {
    return failure("kurulum " + std::to_string(WTERMSIG(*status)) + " sinyaliyle bitti", log);
  }
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    return failure("kurulum " + std::to_string(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1) +
                       " koduyla bitti",
                   log);
  }

  const auto report = read_report(report_file);
  fs::remove(report_file, ignored);
  if (!report) return failure("kurulum rapor yazmadi", log);
  if (report->version != offer.version) {
    return base::with_prefix(
        failed, "kurulum " + report->version + " surumunu kurdu, beklenen " + offer.version);
  }
  const fs::path program = report->program;
  if (!program.is_absolute() || ::access(program.c_str(), X_OK) != 0) {
    return base::with_prefix(failed, "kurulan program calistirilamaz: " + report->program);
  }
  return InstalledShell{program};
}

}  // namespace core
