// Serving a large game file through the app scheme against reading it from disk:
//   scheme_serve_bench FOLDER
// FOLDER holds "big.bin" (the file) and nothing else is needed. A page of the app fetches
// /big.bin and reads it to the end; meanwhile a timer on the main thread records its longest
// wait, and the UI process's resident memory is read before and at its peak. Prints
//   disk_ms N
//   scheme_ms N bytes N
//   main_thread_longest_gap_ms N
//   ui_rss_before_kib N ui_rss_peak_kib N
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "process_memory.h"
#include "webshell/builder.h"
#include "webshell/scheme/open_beneath.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Awaiting 'start' before the clock begins lets the host take its memory baseline and start its
// timer before the first byte is fetched. Each chunk is only counted and then dropped, so the
// script never keeps the whole file; the byte total lets the reader of the output check that the
// body arrived complete.
constexpr const char* kPage = R"(<!doctype html><script>
  (async () => {
    const K = window.__KABUK__;
    await K.core.invoke('start');
    const started = performance.now();
    const response = await fetch('/big.bin');
    const reader = response.body.getReader();
    let bytes = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      bytes += value.length;
    }
    await K.core.invoke('done', { ms: performance.now() - started, bytes });
  })();
</script>)";

// Splits the two assets by route: the page comes from memory through lookup, while the large file
// is offered only through open_file, as an opened file and not as a byte vector. Each method
// answers nullopt for a key it doesn't own.
class FolderProvider : public webshell::AssetProvider {
 public:
  explicit FolderProvider(fs::path folder) : folder_(std::move(folder)) {}
  void setup(webshell::AppHandle) override {}
  std::optional<webshell::AssetFile> open_file(std::string_view key) const override {
    if (key != "/big.bin") return std::nullopt;
    return webshell::open_file_beneath(folder_, "big.bin");
  }
  std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const override {
    if (key != "/index.html") return std::nullopt;
    const std::string_view page = kPage;
    return std::vector<std::uint8_t>(page.begin(), page.end());
  }
  std::vector<webshell::AssetEntry> list() const override { return {}; }
  std::vector<std::string> page_hashes(std::string_view) const override { return {}; }

 private:
  fs::path folder_;
};

// Reads in 1 MiB pieces into one reused buffer, allocated before the clock starts so that its cost
// stays out of the figure. The open is also untimed, but the close is counted.
double disk_read_ms(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buffer(1 << 20);
  const auto started = Clock::now();
  while (::read(fd, buffer.data(), buffer.size()) > 0) {
  }
  ::close(fd);
  return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

struct Heartbeat {
  Clock::time_point last = Clock::now();
  double longest_ms = 0;
  bool running = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const fs::path folder = argv[1];
  disk_read_ms(folder / "big.bin");  // both from a warm cache
  std::printf("disk_ms %.1f\n", disk_read_ms(folder / "big.bin"));

  // The timer gets only a raw pointer to this object, so it must outlive the timer; this local
  // holds it until main returns.
  auto beat = std::make_shared<Heartbeat>();
  long rss_before = 0;
  webshell::AppConfig config;
  config.product_name = "Serve Bench";
  config.identifier = "com.example.serve-bench";
  config.assets = std::make_unique<FolderProvider>(folder);
  webshell::WindowConfig window;
  window.label = "main";
  window.url = "index.html";
  config.windows.push_back(window);
  webshell::Builder builder;
  builder.invoke_handler([&, beat](webshell::Request& request) {
    if (request.name == "start") {
      rss_before = bench::field_kib(getpid(), "status", "VmRSS");
      // Reset here so that the time spent starting up before the page's first command is not taken
      // for a gap.
      beat->last = Clock::now();
      beat->running = true;
      // The gap is measured from tick to tick and so includes the 5 ms interval: ticks at 100, 105
      // and 148 ms give gaps of 5 and 43, and 43 is kept.
      g_timeout_add(5, [](gpointer data) -> gboolean {
        auto* b = static_cast<Heartbeat*>(data);
        if (!b->running) return G_SOURCE_REMOVE;
        const auto now = Clock::now();
        const double gap = std::chrono::duration<double, std::milli>(now - b->last).count();
        if (gap > b->longest_ms) b->longest_ms = gap;
        b->last = now;
        return G_SOURCE_CONTINUE;
      }, beat.get());
      request.responder.resolve(nullptr);
      return true;
    }
    if (request.name == "done") {
      // The timer's source id isn't kept; its next tick sees this flag and removes itself.
      beat->running = false;
      const auto& args = std::get<nlohmann::json>(request.payload);
      std::printf("scheme_ms %.1f bytes %lld\n", args.value("ms", 0.0),
                  args.value("bytes", 0LL));
      std::printf("main_thread_longest_gap_ms %.1f\n", beat->longest_ms);
      // VmHWM is the kernel's high-water mark for the process's whole life, not just for the time
      // since 'start'.
      std::printf("ui_rss_before_kib %ld ui_rss_peak_kib %ld\n", rss_before,
                  bench::field_kib(getpid(), "status", "VmHWM"));
      std::fflush(stdout);
      request.responder.resolve(nullptr);
      request.app.exit(0);
      return true;
    }
    return false;
  });
  auto ran = builder.run(std::move(config));
  if (!ran) std::fprintf(stderr, "%s\n", ran.error().c_str());
  return ran ? 0 : 1;
}
