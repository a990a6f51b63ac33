// "oyun_durumu" called as the page calls it: through the dispatcher, answered as JSON.
#include "app/game/oyun_durumu.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "app/startup/dispatch_command.h"
#include "core/sha256.h"
#include "support/minisign_signer.h"
#include "support/patience.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each test gets its own signer, server, data folder and root cache. The settings point at
// root_cache, so they are usable only while the fixture lives.
class OyunDurumuCommand : public ::testing::Test {
 protected:
  qm_test::MinisignSigner signer;
  qm_test::TestServer server;
  qm_test::TempDir data;
  core::GameRootCache root_cache;

  core::GameStatusSettings settings(std::string update_server, std::string api_server) {
    core::GameStatusSettings s;
    s.resolve_data_dir = [dir = data.path()]() -> base::Result<fs::path> { return dir; };
    s.root_cache = &root_cache;
    // Must run before the next line, which moves update_server away: swapped, the ServerBase would
    // be built from a moved-from string.
    s.manifest.server_base = std::make_shared<core::ServerBase>(update_server);
    s.manifest.update_server = std::move(update_server);
    s.manifest.api_server = std::move(api_server);
    s.manifest.public_key = signer.public_key();
    s.client.extra_ca_pem = server.ca_pem();
    return s;
  }

  // Dispatches one "oyun_durumu" call with a table whose body uses `s`, and waits for its
  // answer.
  webshell::Answer call(const core::GameStatusSettings& s) {
    app::CommandTable table;
    table.oyun_durumu = [s](webshell::AppHandle) { return app::answer_game_status(s); };
    std::promise<webshell::Answer> answered;
    webshell::Request request{
        "oyun_durumu", json(nullptr), "oyun", webshell::AppHandle(),
        webshell::Responder([&](webshell::Answer a) { answered.set_value(std::move(a)); })};
    EXPECT_TRUE(app::dispatch_command(table, request));
    auto future = answered.get_future();
    // A bounded wait turns a command that never answers into a test failure instead of a hang.
    if (future.wait_for(qm_test::patience()) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return {};
    }
    return future.get();
  }
};

TEST_F(OyunDurumuCommand, AnswersTheStatusObject) {
  const std::string hash = core::sha256_hex("package").value();
  json manifest = {
      {"surum", "2.0"}, {"sha256", hash}, {"boyut", 4096}, {"adres", "/p.zip"}, {"kabuk", nullptr}};
  // The signed text repeats the manifest's surum, sha256 and boyut, one to a line, so a change to
  // one of those values has to be made here too.
  manifest["imza"] = signer.sign("quillmarrow-paket\n2.0\n" + hash + "\n4096\n\n");
  server.put_file("guncelleme/surum.json", manifest.dump());
  const fs::path root = data.path() / "oyun";
  fs::create_directories(root / "1.0");
  // Version 1.0 is installed by hand: a folder with an index.html, and .etkin naming that folder.
  // With 2.0 published, the answer is then kurulu true but hazir false.
  std::ofstream(root / "1.0" / "index.html") << "<html></html>";
  std::ofstream(root / ".etkin") << "1.0";

  // Only the update server can be reached here. The dead api address must leave no trace, so hata
  // is expected to be null.
  const webshell::Answer answer =
      call(settings(server.base_url(), qm_test::unreachable_base_url()));
  EXPECT_TRUE(answer.ok);
  // The text the page receives, members in GameStatus order.
  EXPECT_EQ(answer.value.dump(),
            R"({"hazir":false,"kurulu":true,"yerel_surum":"1.0","uzak_surum":"2.0","boyut":4096,)"
            R"("kabuk":null,"notlar":null,"yarim":0,"hata":null})");
}

TEST_F(OyunDurumuCommand, NoServerResolvesWithTheReasonInHata) {
  const std::string update = qm_test::unreachable_base_url();
  const webshell::Answer answer = call(settings(update, qm_test::unreachable_base_url()));
  ASSERT_TRUE(answer.ok) << "the status command never rejects";
  EXPECT_EQ(answer.value["uzak_surum"], nullptr);
  EXPECT_EQ(answer.value["boyut"], 0);
  EXPECT_EQ(answer.value["kurulu"], false);
  // Stops the test here if hata is null, because converting a JSON null to std::string below would
  // throw.
  ASSERT_TRUE(answer.value["hata"].is_string());
  const std::string hata = answer.value["hata"];
  // rfind with position 0 matches only at the very start, so this is a prefix test: the reason has
  // to begin with the update server's address.
  EXPECT_EQ(hata.rfind(update + ": surum alinamadi: ", 0), 0u) << hata;
  EXPECT_NE(hata.find(" | "), std::string::npos) << hata;
}

}  // namespace
