// "oyun_durumu" against the local HTTPS test server, with manifests and lists signed at
// test time by the `minisign` command.
#include "core/game_status.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/download/part_range.h"
#include "core/install/partial_download.h"
#include "core/sha256.h"
#include "support/block_on.h"
#include "support/minisign_signer.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string sha(const std::string& bytes) { return core::sha256_hex(bytes).value(); }

void put(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A file of `size` bytes that costs no disk space.
void put_sparse(const fs::path& path, std::uint64_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream(path).close();
  fs::resize_file(path, size);
}

using Files = std::map<std::string, std::string>;  // relative path -> content

std::string list_body(const Files& files) {
  json entries = json::array();
  for (const auto& [path, content] : files) entries.push_back({path, content.size(), sha(content)});
  return json{{"dosyalar", entries}}.dump();
}

constexpr const char* kListPath = "/liste/2.0.json";
const std::string kPackageHash = sha("the 2.0 package");
constexpr std::uint64_t kPackageSize = 5000;

// What the servers offer. The manifest is signed over its package text; the list, when
// given, is published at kListPath and signed over its list text.
struct Offer {
  std::string surum = "2.0";
  std::uint64_t boyut = kPackageSize;
  std::optional<std::string> list;          // the list body on the server
  std::optional<std::string> liste_sha256;  // default: the hash of `list`
  bool sign_list_correctly = true;
};

class GameStatusTest : public ::testing::Test {
 protected:
  qm_test::MinisignSigner signer;
  qm_test::TestServer server;
  qm_test::TempDir data;  // the per-user data folder; the game root is "oyun" inside
  core::GameRootCache root_cache;
  // The remembered base of the last settings made: at first the update server, as at
  // process start.
  std::shared_ptr<core::ServerBase> server_base;

  fs::path root() const { return data.path() / "oyun"; }

  void publish(const Offer& offer) {
    json manifest = {{"surum", offer.surum},
                     {"sha256", kPackageHash},
                     {"boyut", offer.boyut},
                     {"adres", "/paket/" + offer.surum + ".zip"},
                     {"kabuk", {{"windows", {{"surum", "1.0.21"}}}}},
                     {"notlar", {{"tr", {"Yeni gemiler"}}}}};
    manifest["imza"] = signer.sign("quillmarrow-paket\n" + offer.surum + "\n" + kPackageHash +
                                   "\n" + std::to_string(offer.boyut) + "\n\n");
    if (offer.list) {
      server.put_file(fs::path(kListPath).relative_path(), *offer.list);
      const std::string hash = offer.liste_sha256.value_or(sha(*offer.list));
      const std::string text =
          "quillmarrow-liste\n" + offer.surum + "\n" + hash + "\n" + kListPath + "\n/depo/";
      manifest["liste"] = kListPath;
      manifest["liste_sha256"] = hash;
      manifest["dosya_kok"] = "/depo/";
      manifest["imza_liste"] = signer.sign(offer.sign_list_correctly ? text : text + "x");
    }
    server.put_file("guncelleme/surum.json", manifest.dump());
  }

  // An installed, active version with these files (and "index.html"); with `with_list`
  // its ".qm-liste.json" lists them.
  void install(const std::string& name, Files files, bool with_list = true) {
    files.emplace("index.html", "<html>" + name + "</html>");
    for (const auto& [path, content] : files) put(root() / name / path, content);
    if (with_list) put(root() / name / ".qm-liste.json", list_body(files));
    put(root() / ".etkin", name + "\n");
  }

  // Part files of an interrupted download of the offered package.
  void interrupted_download(const std::string& identity,
                            const std::vector<std::uint64_t>& part_sizes) {
    put(root() / core::package_identity_file, identity);
    for (std::size_t i = 0; i < part_sizes.size(); ++i) {
      put_sparse(core::part_file_path(root(), i), part_sizes[i]);
    }
  }

  core::GameStatusSettings settings(std::string update_server, std::string api_server) {
    core::GameStatusSettings s;
    s.resolve_data_dir = [dir = data.path()]() -> base::Result<fs::path> { return dir; };
    s.root_cache = &root_cache;
    s.manifest.update_server = std::move(update_server);
    s.manifest.api_server = std::move(api_server);
    s.manifest.public_key = signer.public_key();
    server_base = std::make_shared<core::ServerBase>(s.manifest.update_server);
    s.manifest.server_base = server_base;
    s.client.extra_ca_pem = server.ca_pem();
    return s;
  }

  core::GameStatus status(core::GameStatusSettings s) {
    return qm_test::block_on(core::oyun_durumu(std::move(s)));
  }
  core::GameStatus status() {
    return status(settings(server.base_url(), qm_test::unreachable_base_url()));
  }
};

void expect_manifest_fields(const core::GameStatus& s) {
  EXPECT_EQ(s.uzak_surum, "2.0");
  EXPECT_EQ(s.kabuk, (json{{"windows", {{"surum", "1.0.21"}}}}));
  EXPECT_EQ(s.notlar, (json{{"tr", {"Yeni gemiler"}}}));
  EXPECT_EQ(s.hata, std::nullopt);
}

TEST_F(GameStatusTest, FirstStartOffersTheWholePackage) {
  publish({});
  const core::GameStatus s = status();
  EXPECT_FALSE(s.hazir);
  EXPECT_FALSE(s.kurulu);
  EXPECT_EQ(s.yerel_surum, std::nullopt);
  EXPECT_EQ(s.boyut, kPackageSize);
  EXPECT_EQ(s.yarim, 0u);
  expect_manifest_fields(s);
  EXPECT_FALSE(fs::exists(root())) << "the status only reads";
}

TEST_F(GameStatusTest, ResumeBytesAreThisPackagesPartsCappedPerRange) {
  constexpr std::uint64_t six_parts = 16777216;
  constexpr std::uint64_t range = 2796203;  // 16777216 / 6 rounded up
  Offer offer;
  offer.boyut = six_parts;
  publish(offer);

  // The identity as the install wrote it may differ in case and trailing white space.
  std::string upper = kPackageHash;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  interrupted_download(upper + "\n", {range, range + 999, 100});
  core::GameStatus s = status();
  EXPECT_EQ(s.boyut, six_parts);
  EXPECT_EQ(s.yarim, 2 * range + 100);

  // Parts left by a download of another package count nothing.
  put(root() / core::package_identity_file, sha("another package"));
  s = status();
  EXPECT_EQ(s.yarim, 0u);
  EXPECT_EQ(s.boyut, six_parts);
}

TEST_F(GameStatusTest, InstalledEqualsOfferedIsReadyWithoutAskingForTheList) {
  install("2.0", {{"a.js", "code"}});
  Offer offer;
  offer.list = list_body({{"index.html", "<html>2.0</html>"}, {"a.js", "code"}});
  publish(offer);
  interrupted_download(kPackageHash, {1234});

  const core::GameStatus s = status();
  EXPECT_TRUE(s.hazir);
  EXPECT_TRUE(s.kurulu);
  EXPECT_EQ(s.yerel_surum, "2.0");
  EXPECT_EQ(s.boyut, kPackageSize);
  EXPECT_EQ(s.yarim, 1234u) << "the partial size is computed also when the game is current";
  expect_manifest_fields(s);
  EXPECT_TRUE(server.requests(kListPath).empty());
}

TEST_F(GameStatusTest, SignedListGivesTheChangedFilesBytes) {
  install("1.0", {{"a.js", "old code"}, {"b.css", "body{}"}});
  const std::string new_index = "<html>2.0, a longer page</html>";
  const std::string new_file = std::string(700, 'n');
  Offer offer;
  offer.list = list_body(
      {{"index.html", new_index}, {"a.js", "new code"}, {"b.css", "body{}"}, {"c.png", new_file}});
  publish(offer);
  // Parts of this same package on disk do not count: a changed-file update applies.
  interrupted_download(kPackageHash, {300});

  const core::GameStatus s = status();
  EXPECT_FALSE(s.hazir);
  EXPECT_TRUE(s.kurulu);
  EXPECT_EQ(s.yerel_surum, "1.0");
  // index.html and c.png are new or of another length; a.js has the same length and the
  // installed list says another hash; b.css is unchanged.
  EXPECT_EQ(s.boyut, new_index.size() + std::string("new code").size() + new_file.size());
  EXPECT_EQ(s.yarim, 0u);
  expect_manifest_fields(s);

  const auto requests = server.requests(kListPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query, "") << "the list request carries no query";
  EXPECT_FALSE(requests[0].headers.contains("Cache-Control"));
  EXPECT_FALSE(requests[0].headers.contains("cache-control"));
}

TEST_F(GameStatusTest, WithoutAnInstalledListLengthsAreTrusted) {
  install("1.0", {{"a.js", "old code"}}, /*with_list=*/false);
  Offer offer;
  offer.list = list_body({{"index.html", "<html>1.0</html>"}, {"a.js", "new code"}});
  publish(offer);

  // Both files keep their lengths, so the status reports nothing to download (the install
  // would hash and fetch a.js).
  EXPECT_EQ(status().boyut, 0u);
}

// Every way the list can fail leaves the status as if no list existed, and says nothing.
struct ListFailure {
  const char* name;
  std::optional<qm_test::Rule> rule;  // how the server answers the list
  bool wrong_hash;                    // the manifest promises other bytes
  bool bad_signature;                 // the list text's signature does not hold
  bool unsafe_list;                   // the list is refused by its checks
  std::string offered_name = "2.0";
};

void PrintTo(const ListFailure& c, std::ostream* os) { *os << c.name; }

class GameStatusListFailure : public GameStatusTest,
                              public ::testing::WithParamInterface<ListFailure> {};

TEST_P(GameStatusListFailure, FallsBackToTheFullSizeSilently) {
  const ListFailure& c = GetParam();
  install("1.0", {{"a.js", "code"}});
  Offer offer;
  offer.surum = c.offered_name;
  offer.list = c.unsafe_list ? list_body({{"index.html", "x"}, {"../a.js", "x"}})
                             : list_body({{"index.html", "<html>1.0</html>"}, {"a.js", "code"}});
  if (c.wrong_hash) offer.liste_sha256 = sha(*offer.list + " ");
  offer.sign_list_correctly = !c.bad_signature;
  publish(offer);
  if (c.rule) server.set_rules({*c.rule});
  interrupted_download(kPackageHash, {300});

  const core::GameStatus s = status();
  EXPECT_EQ(s.boyut, kPackageSize);
  EXPECT_EQ(s.yarim, 300u);
  EXPECT_EQ(s.hata, std::nullopt);
  EXPECT_EQ(s.uzak_surum, c.offered_name);
  EXPECT_TRUE(s.kurulu);
  EXPECT_FALSE(s.hazir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GameStatusListFailure,
    ::testing::Values(
        ListFailure{"list answered 404", qm_test::Rule{.path = kListPath, .status = 404}, false,
                    false, false},
        ListFailure{"list answered 503", qm_test::Rule{.path = kListPath, .status = 503}, false,
                    false, false},
        ListFailure{"list breaks off", qm_test::Rule{.path = kListPath, .drop_after = 10}, false,
                    false, false},
        ListFailure{"list with another hash", std::nullopt, true, false, false},
        ListFailure{"list signature fails", std::nullopt, false, true, false},
        ListFailure{"list refused by its checks", std::nullopt, false, false, true},
        ListFailure{"offered name is no valid version name", std::nullopt, false, false, false,
                    "2.0 beta"}),
    [](const ::testing::TestParamInfo<ListFailure>& info) {
      return "case" + std::to_string(info.index);
    });

TEST_F(GameStatusTest, NamesThatDifferOnlyInCaseAreNotReady) {
  install("v2.0", {});
  Offer offer;
  offer.surum = "V2.0";
  publish(offer);
  const core::GameStatus s = status();
  EXPECT_FALSE(s.hazir);
  EXPECT_TRUE(s.kurulu);
  EXPECT_EQ(s.boyut, kPackageSize);
}

TEST_F(GameStatusTest, NoNetworkReportsBothServersAndStillDescribesTheInstall) {
  install("1.0", {});
  const std::string update = qm_test::unreachable_base_url();
  const std::string api = qm_test::unreachable_base_url();
  const core::GameStatus s = status(settings(update, api));

  ASSERT_TRUE(s.hata.has_value());
  const std::string& hata = *s.hata;
  const std::size_t separator = hata.find(" | ");
  ASSERT_NE(separator, std::string::npos) << hata;
  EXPECT_EQ(hata.find(" | ", separator + 1), std::string::npos) << "exactly two lines: " << hata;
  EXPECT_EQ(hata.rfind(update + ": surum alinamadi: ", 0), 0u) << hata;
  EXPECT_EQ(hata.substr(separator + 3).rfind(api + ": surum alinamadi: ", 0), 0u) << hata;

  EXPECT_FALSE(s.hazir);
  EXPECT_TRUE(s.kurulu);
  EXPECT_EQ(s.yerel_surum, "1.0");
  EXPECT_EQ(s.uzak_surum, std::nullopt);
  EXPECT_EQ(s.boyut, 0u);
  EXPECT_EQ(s.yarim, 0u);
  EXPECT_EQ(s.kabuk, std::nullopt);
  EXPECT_EQ(s.notlar, std::nullopt);
}

TEST_F(GameStatusTest, NoDataFolderStillReadsTheManifest) {
  publish({});
  interrupted_download(kPackageHash, {300});  // unreachable without a data folder
  core::GameStatusSettings s = settings(server.base_url(), qm_test::unreachable_base_url());
  s.resolve_data_dir = []() -> base::Result<fs::path> { return base::err("HOME is not set"); };

  const core::GameStatus got = status(std::move(s));
  EXPECT_FALSE(got.kurulu);
  EXPECT_EQ(got.yerel_surum, std::nullopt);
  EXPECT_EQ(got.boyut, kPackageSize);
  EXPECT_EQ(got.yarim, 0u);
  expect_manifest_fields(got);
}

TEST_F(GameStatusTest, TheListComesFromTheServerWhoseManifestAnswered) {
  // The update server is down; the API server (this test server) answers the manifest,
  // so the list must be asked there too.
  install("1.0", {{"a.js", "code"}});
  Offer offer;
  offer.list = list_body({{"index.html", "<html>1.0</html>"}, {"a.js", "code!"}});
  publish(offer);

  const core::GameStatus s = status(settings(qm_test::unreachable_base_url(), server.base_url()));
  EXPECT_EQ(s.hata, std::nullopt);
  EXPECT_EQ(s.boyut, 5u);
  EXPECT_EQ(server_base->get(), server.base_url());
}

}  // namespace
