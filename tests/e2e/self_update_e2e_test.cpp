// The shell updates itself, end to end: the program built at this version, installed by its own
// installer into a throw-away home, is offered the next version by the sample server. Its
// launcher page has it downloaded, verified and installed; the program restarts into the new
// version, whose page bridge reports that version, and the game comes up. Offers that are not
// newer, or whose installer is signed for another version, product or target, start nothing.
//
// The two versions are the same probed program linked with two version objects, each made into
// a release by packaging/make-release at build time (CMakeLists.txt).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e_fixture.h"
#include "minisign_signer.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qm_e2e::Start;
using qm_test::read_file;

constexpr const char* kOld = QM_E2E_OLD_VERSION;
constexpr const char* kNew = QM_E2E_NEW_VERSION;

// The trusted comment that the publisher signs an installer with, as the release format says.
std::string signed_for(const std::string& product, const std::string& target,
                       const std::string& version) {
  return "quillmarrow-kurulum urun=" + product + " hedef=" + target + " surum=" + version;
}

class ShellSelfUpdate : public qm_e2e::SampleEndToEnd {
 protected:
  void install_old() {
    const auto code = run({"/bin/sh", installer_of(QM_E2E_RELEASE_OLD).string(), "--passive"},
                          work_.path() / "install.log");
    ASSERT_EQ(code, 0) << read_file(work_.path() / "install.log");
  }
  fs::path install_root() const { return data_home() / "quillmarrow"; }
  std::string installed_program() const { return (install_root() / "guncel/quillmarrow").string(); }
  std::string current() const { return fs::read_symlink(install_root() / "guncel").string(); }

  // A signature of `file` with the sample publisher's key and the given trusted comment.
  std::string sign(const fs::path& file, const std::string& comment) {
    const fs::path signature = work_.path() / "imza.minisig";
    fs::remove(signature);
    const auto code =
        run({"/usr/bin/env", "minisign", "-S", "-H", "-s", (sample_ / "anahtar/key.sec").string(),
             "-m", file.string(), "-x", signature.string(), "-t", comment},
            work_.path() / "sign.log");
    if (code != 0) throw std::runtime_error("minisign: " + read_file(work_.path() / "sign.log"));
    return qm_test::base64(read_file(signature));
  }
};

TEST_F(ShellSelfUpdate, AnInstalledProgramUpdatesItselfAndRestartsIntoTheNewVersion) {
  install_old();
  ASSERT_EQ(current(), kOld);
  offer(QM_E2E_RELEASE_NEW, manifest_of(QM_E2E_RELEASE_NEW));
  const std::uint64_t installer_size = fs::file_size(installer_of(QM_E2E_RELEASE_NEW));

  const Start update = start(installed_program());
  ASSERT_EQ(update.pids.size(), 2u) << update.describe();
  const int old_pid = update.pids[0];
  const int new_pid = update.pids[1];
  EXPECT_EQ(update.codes.at(old_pid), 0) << update.describe();
  EXPECT_EQ(update.codes.at(new_pid), 0) << update.describe();

  // The old version's launcher page took the update and never reached the game.
  const auto old_pages = update.pages_of(old_pid);
  ASSERT_FALSE(old_pages.empty()) << update.describe();
  for (const auto& page : old_pages) {
    EXPECT_EQ(page["surum"], kOld) << page;
    EXPECT_TRUE(page["oyun_surumu"].is_null()) << page;
  }
  const auto offered = update.answers_to("kabuk_denetle", old_pid);
  ASSERT_EQ(offered.size(), 1u) << update.describe();
  EXPECT_EQ(offered[0]["cevap"], kNew) << update.describe();
  EXPECT_EQ(update.requests_under("/kabuk/").size(), 1u) << update.describe();
  // Downloaded with progress to the end, then installed, then restarted.
  ASSERT_GE(update.shell_events.size(), 2u) << update.describe();
  EXPECT_EQ(update.shell_events.back(),
            json({{"asama", "kuruluyor"}, {"inen", 0}, {"toplam", 0}, {"yuzde", 100}}));
  const json& downloaded = update.shell_events[update.shell_events.size() - 2];
  EXPECT_EQ(downloaded["asama"], "indiriliyor");
  EXPECT_EQ(downloaded["yuzde"], 100);
  EXPECT_EQ(downloaded["inen"], installer_size);

  // The new process is the new version, and it went on to the game.
  const auto new_pages = update.pages_of(new_pid);
  ASSERT_FALSE(new_pages.empty()) << update.describe();
  for (const auto& page : new_pages) EXPECT_EQ(page["surum"], kNew) << page;
  const json* game = update.game_page();
  ASSERT_NE(game, nullptr) << update.describe();
  EXPECT_EQ((*game)["pid"], new_pid);
  EXPECT_EQ((*game)["oyun_surumu"], "1.0.0");
  const auto rechecked = update.answers_to("kabuk_denetle", new_pid);
  ASSERT_EQ(rechecked.size(), 1u) << update.describe();
  EXPECT_EQ(rechecked[0]["cevap"], nullptr) << update.describe();

  // Installed: the link names the new version; the one that was running when it switched stays.
  EXPECT_EQ(current(), kNew);
  EXPECT_TRUE(fs::is_regular_file(install_root() / kOld / "quillmarrow"));
  EXPECT_NE(read_file(data_home() / "metainfo/com.quillmarrow.game.metainfo.xml")
                .find("<release version=\"" + std::string(kNew) + "\""),
            std::string::npos);

  // The next start is the new version's: nothing newer is offered, the game comes up at once.
  const Start next = start(installed_program());
  ASSERT_EQ(next.pids.size(), 1u) << next.describe();
  EXPECT_EQ(next.code(), 0) << next.describe();
  game = next.game_page();
  ASSERT_NE(game, nullptr) << next.describe();
  EXPECT_EQ((*game)["surum"], kNew);
  EXPECT_TRUE(next.requests_under("/kabuk/").empty()) << next.describe();
  EXPECT_TRUE(next.shell_events.empty()) << next.describe();
  EXPECT_TRUE(next.answers_to("kabuk_guncelle", next.pids[0]).empty()) << next.describe();
}

TEST_F(ShellSelfUpdate, OffersNotNewerOrNotSignedForThemselvesStartNothing) {
  install_old();
  const fs::path old_installer = installer_of(QM_E2E_RELEASE_OLD);
  const json old_manifest = manifest_of(QM_E2E_RELEASE_OLD);
  const std::string product = "com.quillmarrow.game";
  const std::string target = "linux-x86_64";
  auto offering = [&](const std::string& version, const std::string& signature) {
    json manifest = old_manifest;
    manifest["version"] = version;
    manifest["platforms"][target]["signature"] = signature;
    return manifest;
  };
  struct Case {
    const char* name;
    json manifest;
    bool refused;  // reported as a failed check; otherwise simply nothing newer
  };
  const std::vector<Case> cases = {
      {"the running version's own release", old_manifest, false},
      {"an older version",
       offering("1.0.19", sign(old_installer, signed_for(product, target, "1.0.19"))), false},
      {"an old installer, genuinely signed, offered as a newer version",
       offering("99.0.0", old_manifest["platforms"][target]["signature"]), true},
      {"signed for another product",
       offering(kNew, sign(old_installer, signed_for("com.example.other", target, kNew))), true},
      {"signed for another target",
       offering(kNew, sign(old_installer, signed_for(product, "linux-aarch64", kNew))), true},
  };
  for (const Case& c : cases) {
    offer(QM_E2E_RELEASE_OLD, c.manifest);
    const Start s = start(installed_program());
    ASSERT_EQ(s.pids.size(), 1u) << c.name << "\n" << s.describe();
    EXPECT_EQ(s.code(), 0) << c.name << "\n" << s.describe();
    const json* game = s.game_page();
    ASSERT_NE(game, nullptr) << c.name << "\n" << s.describe();
    EXPECT_EQ((*game)["surum"], kOld) << c.name;
    EXPECT_TRUE(s.requests_under("/kabuk/").empty()) << c.name << "\n" << s.describe();
    EXPECT_TRUE(s.shell_events.empty()) << c.name;
    EXPECT_TRUE(s.answers_to("kabuk_guncelle", s.pids[0]).empty()) << c.name;
    const auto checked = s.answers_to("kabuk_denetle", s.pids[0]);
    ASSERT_EQ(checked.size(), 1u) << c.name << "\n" << s.describe();
    if (c.refused) {
      EXPECT_NE(checked[0].value("ret", "").find("imza baska bir kurulum icin"), std::string::npos)
          << c.name << ": " << checked[0];
    } else {
      EXPECT_EQ(checked[0],
                json({{"komut", "kabuk_denetle"}, {"cevap", nullptr}, {"pid", s.pids[0]}}))
          << c.name;
    }
    EXPECT_EQ(current(), kOld) << c.name;
  }
}

}  // namespace
