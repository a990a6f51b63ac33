// Downloads one package in its parts from a server and reports the time taken, so
// that the peak memory of a large download can be measured from outside:
//
//   /usr/bin/time -v package_download_bench URL SIZE FOLDER [CA_PEM_FILE]
//
// The part files land in FOLDER ("paket.indiriliyor.0" ...); an earlier run's parts
// are resumed, so start from an empty folder to measure a whole download.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <string>

#include "base/runtime.h"
#include "core/download/package_download.h"

namespace {

asio::awaitable<base::Result<void>> download(std::string url, std::uint64_t size,
                                             std::filesystem::path root, std::string extra_ca) {
  core::ClientSettings settings;
  settings.extra_ca_pem = std::move(extra_ca);
  auto client = core::make_download_client(settings);
  if (!client) co_return std::move(client).take_error();
  const auto ranges = core::split_into_parts(size);
  auto state =
      core::make_download_state(std::nullopt, size, core::count_part_bytes(ranges, root), nullptr);
  co_return co_await core::download_parts(*client, url, root, ranges, state);
}

asio::awaitable<void> run(std::string url, std::uint64_t size, std::filesystem::path root,
                          std::string extra_ca, std::promise<base::Result<void>> done) {
  done.set_value(co_await download(std::move(url), size, std::move(root), std::move(extra_ca)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s URL SIZE FOLDER [CA_PEM_FILE]\n", argv[0]);
    return 2;
  }
  std::string extra_ca;
  if (argc > 4) {
    std::ifstream in(argv[4], std::ios::binary);
    extra_ca.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::uint64_t size = std::stoull(argv[2]);
  const auto started = std::chrono::steady_clock::now();
  std::promise<base::Result<void>> promise;
  auto result = promise.get_future();
  base::spawn(run(argv[1], size, argv[3], std::move(extra_ca), std::move(promise)));
  const base::Result<void> done = result.get();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!done) {
    std::fprintf(stderr, "failed after %.2f s: %s\n", seconds, done.error().c_str());
    return 1;
  }
  std::printf("%llu bytes in %zu parts, %.2f s, %.1f MiB/s\n",
              static_cast<unsigned long long>(size), core::split_into_parts(size).size(), seconds,
              size / seconds / 1048576.0);
  return 0;
}
