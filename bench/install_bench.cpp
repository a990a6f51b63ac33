// Measurements of the install's slow work; run by hand or through the bench scripts, never by
// ctest. Prints result rows (tab-separated, starting with ROW).
//
//   install_bench update WORK_DIR [FILES] [RUNS]
//                                           RUNS updates (default 5) of a FILES-file version
//                                           (default 20000), each with another 1 % of the
//                                           files changed: the status command's time, the
//                                           install's time, and the bytes fetched against the
//                                           package size; medians of the runs
//   install_bench unpack WORK_DIR [MIB] [FILES] [RUNS]
//                                           a package of MIB MiB (default 512) in FILES files
//                                           (default 2001) in six parts: hashing the parts
//                                           where they lie, unpacking on 1 and on the default
//                                           workers, the flush of the unpacked files (one
//                                           syncfs against one fsync per file), each RUNS
//                                           times (default 5), medians; and the process's
//                                           memory growth
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "core/download/part_range.h"
#include "core/game_status.h"
#include "core/install/install_game.h"
#include "core/install/part_stream.h"
#include "core/install/unpack_package.h"
#include "core/list/delta_plan.h"
#include "core/list/file_list.h"
#include "support/block_on.h"
#include "support/game_publisher.h"
#include "support/install_fixture.h"
#include "support/install_server.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The median of a series; the series is not empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string of_runs(const std::string& figure, std::size_t runs) {
  return figure + ", median of " + std::to_string(runs);
}

std::string number(double value, const char* unit) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3g %s", value, unit);
  return text;
}

// One result row: benchmark, figure, value, compared-against, ratio, goal.
void row(const std::string& bench, const std::string& figure, const std::string& value,
         const std::string& against = "-", double ratio = -1, const std::string& goal = "-") {
  std::string ratio_text = "-";
  if (ratio >= 0) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", ratio);
    ratio_text = text;
  }
  std::printf("ROW\t%s\t%s\t%s\t%s\t%s\t%s\n", bench.c_str(), figure.c_str(), value.c_str(),
              against.c_str(), ratio_text.c_str(), goal.c_str());
  std::fflush(stdout);
}

// CPU time the process has used so far, all threads, user and system, in seconds: on a busy
// machine it tells the work apart from the waiting for a core.
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The process's peak resident size so far, in KiB (VmHWM).
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Content that compresses about as well as a game's scripts and images mixed: runs of noise
// and of repeated text.
std::string game_like(std::size_t size, unsigned seed) {
  std::string bytes = install_test::noise(size / 2, seed);
  while (bytes.size() < size)
    bytes += "function oyun_" + std::to_string(seed) + "() { return 1; }\n";
  bytes.resize(size);
  return bytes;
}

int bench_update(const fs::path& work, int file_count, int runs) {
  install_test::InstallServer server;
  install_test::GamePublisher publisher(server.served(), work / "yayin");
  const fs::path data = work / "veri";
  core::GameRootCache cache;

  std::map<std::string, std::string> files;
  files["index.html"] = "<html>1</html>";
  for (int i = 1; i < file_count; ++i) {
    files["v/" + std::to_string(i % 100) + "/f" + std::to_string(i) + ".js"] =
        game_like(1000 + (i * 7919) % 4000, static_cast<unsigned>(i));
  }
  publisher.publish("1.0", files);

  auto install_settings = [&] {
    core::InstallSettings s;
    s.resolve_data_dir = [data]() -> base::Result<fs::path> { return data; };
    s.root_cache = &cache;
    s.manifest = server.manifest_settings(publisher.public_key());
    s.client = server.client_settings();
    return s;
  };
  {
    core::InstallSettings s = install_settings();
    auto first = qm_test::block_on(core::oyun_indir(std::move(s)));
    if (!first) {
      std::cerr << "first install: " << first.error() << "\n";
      return 1;
    }
  }

  std::vector<double> status_times, status_cpus, install_times, fetched_bytes, package_bytes;
  std::vector<double> client_cpus, parse_cpus, plan_cpus;
  for (int run = 1; run <= runs; ++run) {
    const std::string installed = std::to_string(run) + ".0";
    const std::string next = std::to_string(run + 1) + ".0";
    // Another 1 % of the files changes in each update.
    std::map<std::string, std::string> changed;
    int n = 0;
    for (auto& [path, content] : files) {
      if (++n % 100 == run % 100) {
        content = game_like(content.size(), static_cast<unsigned>(n + run * 1000000));
        changed[path] = content;
      }
    }
    files["index.html"] = "<html>" + next + "</html>";
    changed["index.html"] = files["index.html"];
    install_test::PublishedVersion published = publisher.publish(next, files);
    server.clear_log();

    core::GameStatusSettings status_settings;
    status_settings.resolve_data_dir = [data]() -> base::Result<fs::path> { return data; };
    status_settings.root_cache = &cache;
    status_settings.manifest = server.manifest_settings(publisher.public_key());
    status_settings.client = server.client_settings();
    auto started = Clock::now();
    const double cpu_before = cpu_seconds();
    core::GameStatus status = qm_test::block_on(core::oyun_durumu(status_settings));
    status_times.push_back(seconds_since(started));
    status_cpus.push_back(cpu_seconds() - cpu_before);
    if (status.hazir || status.uzak_surum != next) {
      std::cerr << "unexpected status\n";
      return 1;
    }

    // Where the status's CPU time goes: its steps one by one.
    double before = cpu_seconds();
    for (int i = 0; i < 2; ++i) {
      auto client = core::make_download_client(server.client_settings());
      if (!client) return 1;
    }
    client_cpus.push_back(cpu_seconds() - before);
    before = cpu_seconds();
    auto list = core::parse_file_list(published.list);
    auto installed_text = base::read_whole_file(
        data / "oyun" / installed / core::installed_list_file, core::max_file_list_bytes);
    if (!list || !installed_text) return 1;
    auto installed_list = core::parse_file_list(*installed_text);
    parse_cpus.push_back(cpu_seconds() - before);
    before = cpu_seconds();
    core::DeltaPlan plan = core::plan_delta_update(*list, data / "oyun" / (next + ".aciliyor"),
                                                   data / "oyun" / installed, false);
    plan_cpus.push_back(cpu_seconds() - before);
    if (!installed_list || plan.downloads.size() != changed.size()) {
      std::cerr << "the plan has " << plan.downloads.size() << " files, " << changed.size()
                << " changed\n";
      return 1;
    }

    server.clear_log();
    core::InstallSettings s = install_settings();
    started = Clock::now();
    auto updated = qm_test::block_on(core::oyun_indir(std::move(s)));
    install_times.push_back(seconds_since(started));
    if (!updated || *updated != next) {
      std::cerr << "update: " << (updated ? *updated : updated.error()) << "\n";
      return 1;
    }
    std::uint64_t fetched = published.list.size();
    for (const auto& [path, content] : changed) fetched += content.size();
    const std::size_t store_requests = server.requested_under("/depo/").size();
    if (store_requests != changed.size()) {
      std::cerr << "fetched " << store_requests << " files, " << changed.size() << " changed\n";
      return 1;
    }
    fetched_bytes.push_back(static_cast<double>(fetched));
    package_bytes.push_back(static_cast<double>(published.surum.boyut));
    std::cerr << "update " << run << ": status " << status_times.back() << " s, install "
              << install_times.back() << " s\n";
  }

  const auto count = static_cast<std::size_t>(runs);
  const std::string bench =
      "update of a " + std::to_string(file_count) + "-file version, 1 % of the files changed";
  row(bench, of_runs("status step: two HTTP clients built (CPU)", count),
      number(median(client_cpus), "s"));
  row(bench, of_runs("status step: the new and the installed list read and checked (CPU)", count),
      number(median(parse_cpus), "s"));
  row(bench, of_runs("status step: the plan (CPU, the installed list read once more)", count),
      number(median(plan_cpus), "s"));
  row(bench, of_runs("status command (oyun_durumu)", count), number(median(status_times), "s"), "-",
      -1, "< 0.3");
  row(bench, of_runs("status command, CPU time of the process", count),
      number(median(status_cpus), "s"));
  row(bench, of_runs("install by changed files", count), number(median(install_times), "s"));
  const double fetched = median(fetched_bytes), package = median(package_bytes);
  row(bench, of_runs("bytes fetched (list and changed files)", count),
      number(fetched / 1048576.0, "MiB"), "package " + number(package / 1048576.0, "MiB"),
      fetched / package);
  return 0;
}

// Every regular file below `folder`, flushed one by one.
void fsync_each(const fs::path& folder) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    base::UniqueFd fd(::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
  }
}

int bench_unpack(const fs::path& work, int mib, int file_count, int runs) {
  const fs::path tree = work / "agac";
  // Files written one at a time, so the peak resident size stays small until measured.
  const std::uint64_t per_file = static_cast<std::uint64_t>(mib) * 1048576 / file_count;
  for (int i = 0; i < file_count; ++i) {
    install_test::write_file(tree / std::to_string(i % 40) / ("f" + std::to_string(i)),
                             game_like(per_file, static_cast<unsigned>(i)));
  }
  const fs::path zip = work / "paket.zip";
  install_test::zip_folder(tree, zip);
  fs::remove_all(tree);
  const std::uint64_t size = fs::file_size(zip);
  // Cut into the download's part files in small chunks, so the peak resident size stays that
  // of the measurements below.
  std::vector<fs::path> parts;
  {
    std::ifstream in(zip, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    std::size_t index = 0;
    for (const core::PartRange& range : core::split_into_parts(size)) {
      parts.push_back(core::part_file_path(work, index++));
      std::ofstream out(parts.back(), std::ios::binary | std::ios::trunc);
      for (std::uint64_t left = range.length(); left > 0;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        in.read(buffer.data(), static_cast<std::streamsize>(n));
        out.write(buffer.data(), static_cast<std::streamsize>(n));
        left -= n;
      }
    }
  }
  fs::remove(zip);
  (void)base::sync_file_system(work);  // a clean start; a failure only blurs it
  const std::string bench = "full install's file work, " + std::to_string(mib) + " MiB, " +
                            std::to_string(file_count) + " files";

  auto stream = core::PartStream::open(parts);
  if (!stream) {
    std::cerr << stream.error() << "\n";
    return 1;
  }
  const long rss_before = peak_rss_kib();
  const fs::path staging = work / "oyun" / "2.0.aciliyor";
  const std::size_t many = core::default_unpack_workers();
  std::vector<double> hash_times, one_worker_times, fsync_times, many_worker_times, syncfs_times;
  for (int run = 1; run <= runs; ++run) {
    auto started = Clock::now();
    auto digest = (*stream)->hash();
    hash_times.push_back(seconds_since(started));
    if (!digest) return 1;

    for (std::size_t workers : {std::size_t{1}, many}) {
      fs::remove_all(staging);
      (void)base::sync_file_system(work);  // a clean start; a failure only blurs it
      started = Clock::now();
      auto unpacked = core::unpack_package(nullptr, **stream, staging, workers);
      if (!unpacked) {
        std::cerr << unpacked.error() << "\n";
        return 1;
      }
      (workers == 1 ? one_worker_times : many_worker_times).push_back(seconds_since(started));
      started = Clock::now();
      if (workers == 1) {
        fsync_each(staging);
        fsync_times.push_back(seconds_since(started));
      } else {
        if (auto synced = base::sync_file_system(staging); !synced) {
          std::cerr << synced.error() << "\n";
          return 1;
        }
        syncfs_times.push_back(seconds_since(started));
      }
    }
    std::cerr << "file work " << run << ": hash " << hash_times.back() << " s, unpack "
              << one_worker_times.back() << " / " << many_worker_times.back() << " s\n";
  }
  const auto count = static_cast<std::size_t>(runs);
  const double one = median(one_worker_times), fsyncs = median(fsync_times);
  row(bench, of_runs("SHA-256 of the six parts in place", count), number(median(hash_times), "s"));
  row(bench, of_runs("unpack from the parts, 1 worker", count), number(one, "s"));
  row(bench, of_runs("flush of the unpacked files: fsync of each", count), number(fsyncs, "s"));
  const double unpack_many = median(many_worker_times), syncfs = median(syncfs_times);
  row(bench, of_runs("unpack from the parts, " + std::to_string(many) + " workers", count),
      number(unpack_many, "s"), "1 worker " + number(one, "s"), unpack_many / one);
  row(bench, of_runs("flush of the unpacked files: one syncfs", count), number(syncfs, "s"),
      "fsync of each " + number(fsyncs, "s"), syncfs / fsyncs);
  row(bench, "memory growth of the process (peak RSS), over all " + std::to_string(runs) + " runs",
      number(static_cast<double>(peak_rss_kib() - rss_before) / 1024.0, "MiB"), "-", -1, "< 16");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s update|unpack WORK_DIR [...]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const fs::path work = argv[2];
  if (mode != "parse") fs::create_directories(work);
  if (mode == "parse") {
    // Where the status command's time goes: reading and checking a stored list.
    auto bytes = base::read_whole_file(argv[2], core::max_file_list_bytes);
    auto started = Clock::now();
    auto list = core::parse_file_list(*bytes);
    std::printf("parse %zu bytes: %.3f s, %s\n", bytes->size(), seconds_since(started),
                list ? "ok" : list.error().c_str());
    return 0;
  }
  if (mode == "update") {
    return bench_update(work, argc > 3 ? std::atoi(argv[3]) : 20000,
                        std::max(1, argc > 4 ? std::atoi(argv[4]) : 5));
  }
  if (mode == "unpack") {
    return bench_unpack(work, argc > 3 ? std::atoi(argv[3]) : 512,
                        argc > 4 ? std::atoi(argv[4]) : 2001,
                        std::max(1, argc > 5 ? std::atoi(argv[5]) : 5));
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
