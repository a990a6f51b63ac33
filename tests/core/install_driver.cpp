// A separate process that runs one install of the core against a server, for the trials that
// kill it at random moments: install_driver DATA_FOLDER SERVER_URL PUBLIC_KEY CA_PEM_FILE.
// Prints the installed version or the failure text; exits 0 or 1 (2 for a wrong call).
#include <cstdio>
#include <memory>

#include "base/file_io.h"
#include "core/install/install_game.h"
#include "support/block_on.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s DATA_FOLDER SERVER_URL PUBLIC_KEY CA_PEM_FILE\n", argv[0]);
    return 2;
  }
  const std::filesystem::path data = argv[1];
  const std::string server = argv[2];
  auto ca = base::read_whole_file(argv[4], 1024 * 1024);
  if (!ca) {
    std::fprintf(stderr, "%s: %s\n", argv[4], ca.error().c_str());
    return 2;
  }
  core::GameRootCache cache;
  core::InstallSettings settings;
  settings.resolve_data_dir = [data]() -> base::Result<std::filesystem::path> { return data; };
  settings.root_cache = &cache;
  settings.manifest.update_server = server;
  settings.manifest.api_server = server;
  settings.manifest.public_key = argv[3];
  settings.manifest.server_base = std::make_shared<core::ServerBase>(server);
  settings.client.extra_ca_pem = std::move(*ca);
  base::Result<std::string> result = qm_test::block_on(core::oyun_indir(std::move(settings)));
  if (!result) {
    std::printf("hata: %s\n", result.error().c_str());
    return 1;
  }
  std::printf("%s\n", result->c_str());
  return 0;
}
