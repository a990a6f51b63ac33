// One full install through the install command, from its start to the written marker, against
// a server given on the command line, with the process's memory measured around it:
//
//   full_install_bench BASE_URL PUBLIC_KEY_BASE64 CA_PEM_FILE DATA_DIR
//
// BASE_URL stands for both servers. The game lands in DATA_DIR/oyun; start from an empty
// folder to measure a whole install. Prints tab-separated figures on stdout:
//   seconds, download_seconds (to the 100 % download event), checked_seconds (to the first
//   unpack event), rss_start_kib, rss_peak_kib; all times from the start of the install.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>

#include "base/runtime.h"
#include "core/event_sink.h"
#include "core/install/install_game.h"

namespace {

using Clock = std::chrono::steady_clock;

// A figure of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Notes when the phases ended: the download at its 100 % event, the package check at the
// first unpack event.
class PhaseClock : public core::EventSink {
 public:
  void emit(std::string_view, std::string_view payload) override {
    std::lock_guard lock(mutex_);
    if (!downloaded_ && payload.find("\"indiriliyor\"") != std::string_view::npos &&
        payload.find("\"yuzde\":100") != std::string_view::npos) {
      downloaded_ = Clock::now();
    }
    if (!unpack_started_ && payload.find("\"aciliyor\"") != std::string_view::npos) {
      unpack_started_ = Clock::now();
    }
  }
  std::optional<Clock::time_point> downloaded() {
    std::lock_guard lock(mutex_);
    return downloaded_;
  }
  std::optional<Clock::time_point> unpack_started() {
    std::lock_guard lock(mutex_);
    return unpack_started_;
  }

 private:
  std::mutex mutex_;
  std::optional<Clock::time_point> downloaded_, unpack_started_;
};

asio::awaitable<void> install(core::InstallSettings settings,
                              std::promise<base::Result<std::string>> done) {
  done.set_value(co_await core::oyun_indir(std::move(settings)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s BASE_URL PUBLIC_KEY_BASE64 CA_PEM_FILE DATA_DIR\n", argv[0]);
    return 2;
  }
  std::ifstream ca(argv[3], std::ios::binary);
  std::string ca_pem((std::istreambuf_iterator<char>(ca)), {});
  const std::filesystem::path data_dir = argv[4];

  auto phases = std::make_shared<PhaseClock>();
  core::GameRootCache root_cache;
  core::InstallSettings settings;
  settings.app = phases;
  settings.resolve_data_dir = [data_dir]() -> base::Result<std::filesystem::path> {
    return data_dir;
  };
  settings.root_cache = &root_cache;
  settings.manifest.update_server = argv[1];
  settings.manifest.api_server = argv[1];
  settings.manifest.public_key = argv[2];
  settings.manifest.server_base = std::make_shared<core::ServerBase>(argv[1]);
  settings.client.extra_ca_pem = ca_pem;

  // The runtime's threads exist before the start figure is read, and the peak is reset there.
  (void)base::runtime();
  std::ofstream("/proc/self/clear_refs") << "5";
  const long rss_start = status_kib("VmRSS");

  const auto started = Clock::now();
  std::promise<base::Result<std::string>> promise;
  auto result = promise.get_future();
  base::spawn(install(std::move(settings), std::move(promise)));
  const base::Result<std::string> installed = result.get();
  const auto ended = Clock::now();
  const long rss_peak = status_kib("VmHWM");

  if (!installed) {
    std::fprintf(stderr, "install failed: %s\n", installed.error().c_str());
    return 1;
  }
  const auto seconds = [&](Clock::time_point at) {
    return std::chrono::duration<double>(at - started).count();
  };
  std::printf("%.3f\t%.3f\t%.3f\t%ld\t%ld\n", seconds(ended),
              seconds(phases->downloaded().value_or(ended)),
              seconds(phases->unpack_started().value_or(ended)), rss_start, rss_peak);
  return 0;
}
