// A separate process that runs one install (or, with --repair, one repair) of the core against
// a server, for the tests that kill it:
//   install_driver [--repair] DATA_FOLDER SERVER_URL PUBLIC_KEY CA_PEM_FILE
// Prints the installed version or the failure text; exits 0 or 1 (2 for a wrong call).
// From the environment:
//   QM_TRACE=FILE      the durable calls, checkpoints and progress events, one line each
//                      (see support/recording_steps.h), appended as they happen
//   QM_KILL_AT=N       ends the process with SIGKILL when durable call N (from 0) is due
//   QM_REFUSE=WHAT     "exchange": the file system cannot swap two folders (as vfat);
//                      "folder-rename": folders cannot be renamed (as a mount point)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/file_io.h"
#include "core/install/install_game.h"
#include "core/install/repair_game.h"
#include "support/block_on.h"
#include "support/recording_steps.h"

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

int main(int argc, char** argv) {
  const bool repair = argc > 1 && std::strcmp(argv[1], "--repair") == 0;
  if (repair) {
    --argc;
    ++argv;
  }
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s [--repair] DATA_FOLDER SERVER_URL PUBLIC_KEY CA_PEM_FILE\n",
                 argv[0]);
    return 2;
  }
  const std::filesystem::path data = argv[1];
  const std::string server = argv[2];
  auto ca = base::read_whole_file(argv[4], 1024 * 1024);
  if (!ca) {
    std::fprintf(stderr, "%s: %s\n", argv[4], ca.error().c_str());
    return 2;
  }

  install_test::RecordingSteps::Options options;
  options.base = data;
  options.trace_file = env("QM_TRACE");
  if (const std::string kill_at = env("QM_KILL_AT"); !kill_at.empty()) {
    options.kill_at = std::atoi(kill_at.c_str());
  }
  const std::string refuse = env("QM_REFUSE");
  options.refuse_exchange = refuse == "exchange";
  options.refuse_folder_rename = refuse == "folder-rename";
  auto steps = std::make_shared<install_test::RecordingSteps>(options);
  steps->note(repair ? "start onar" : "start kur");

  core::GameRootCache cache;
  core::DataDirResolver resolver = [data]() -> base::Result<std::filesystem::path> { return data; };
  if (repair) {
    base::Result<void> repaired = core::repair_game(cache, resolver, *steps);
    if (!repaired) {
      std::printf("hata: %s\n", repaired.error().c_str());
      return 1;
    }
    std::printf("onarildi\n");
    return 0;
  }

  core::InstallSettings settings;
  settings.app = std::make_shared<install_test::TracingSink>(*steps);
  settings.resolve_data_dir = resolver;
  settings.root_cache = &cache;
  settings.manifest.update_server = server;
  settings.manifest.api_server = server;
  settings.manifest.public_key = argv[3];
  settings.manifest.server_base = std::make_shared<core::ServerBase>(server);
  settings.client.extra_ca_pem = std::move(*ca);
  settings.steps = steps;
  base::Result<std::string> result = qm_test::block_on(core::oyun_indir(std::move(settings)));
  if (!result) {
    std::printf("hata: %s\n", result.error().c_str());
    return 1;
  }
  std::printf("%s\n", result->c_str());
  return 0;
}
