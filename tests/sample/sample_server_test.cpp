// The bundled sample update server (tools/sample), as the client sees it: started on two free
// loopback ports with a freshly made key and test CA, then read with the program's own HTTP
// client and checks. What it serves must pass exactly the checks the install runs, or the
// run command would show an error page instead of an install.
#include <zip.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "block_on.h"
#include "core/http/http_client.h"
#include "core/http/status_text.h"
#include "core/list/file_list.h"
#include "core/list/list_source.h"
#include "core/manifest/manifest_fetch.h"
#include "core/self_update/self_update.h"
#include "core/sha256.h"
#include "minisign_signer.h"
#include "sample_server.h"
#include "temp_dir.h"
#include "test_server.h"

namespace {

namespace fs = std::filesystem;

// Bodies of one response at a time; the sample files are a few MB, fine to hold.
struct Fetched {
  long status = 0;
  std::string body;
};

asio::awaitable<base::Result<Fetched>> get(std::string url, std::string ca_pem) {
  core::ClientSettings settings;
  settings.extra_ca_pem = std::move(ca_pem);
  auto client = core::make_download_client(std::move(settings));
  if (!client) co_return std::move(client).take_error();
  core::Request request(std::move(url), {}, 256 * 1024 * 1024);
  core::BodyAnswer answer = co_await (*client)->fetch_body(std::move(request));
  if (!answer.outcome.head || answer.outcome.failed()) co_return base::err(answer.outcome.error);
  Fetched fetched;
  fetched.status = answer.outcome.head->status;
  fetched.body = std::move(answer.body);
  co_return fetched;
}

asio::awaitable<base::Result<core::FetchedManifest>> fetch(core::ManifestSettings settings,
                                                           std::string ca_pem) {
  core::ClientSettings client_settings;
  client_settings.extra_ca_pem = std::move(ca_pem);
  auto client =
      core::make_download_client(std::move(client_settings));
  if (!client) co_return std::move(client).take_error();
  co_return co_await core::fetch_manifest(**client, settings, core::manifest_time());
}

std::string sha256(std::string_view bytes) { return core::sha256_hex(bytes).value(); }

// Path -> size of every file entry of a zip archive held in memory.
std::map<std::string, std::uint64_t> zip_files(const std::string& package) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
  if (source == nullptr) throw std::runtime_error("zip source");
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    zip_source_free(source);
    throw std::runtime_error(std::string("not a zip: ") + zip_error_strerror(&error));
  }
  std::map<std::string, std::uint64_t> files;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    if (zip_stat_index(archive, i, 0, &stat) != 0) continue;
    const std::string name = stat.name;
    if (!name.empty() && name.back() != '/') files[name] = stat.size;
  }
  zip_discard(archive);
  return files;
}

// `folder` once version 1 is published in it.
fs::path with_first_version(const fs::path& folder) {
  qm_test::publish_sample_game(folder, 1, folder.parent_path() / "publish.log");
  return folder;
}

class SampleServerTest : public ::testing::Test {
 protected:
  SampleServerTest() : server_(with_first_version(folder_), console_) {
    ca_pem_ = qm_test::read_file(folder_ / "sertifika" / "ca.pem");
    public_key_ = qm_test::read_file(folder_ / "anahtar" / "public-key.b64");
    while (!public_key_.empty() && public_key_.back() == '\n') public_key_.pop_back();
    update_base_ = server_.update_base();
    api_base_ = server_.api_base();
  }

  core::ManifestSettings settings(std::string update, std::string api) const {
    core::ManifestSettings s;
    s.update_server = update;
    s.api_server = std::move(api);
    s.public_key = public_key_;
    s.server_base = std::make_shared<core::ServerBase>(std::move(update));
    return s;
  }

  core::FetchedManifest manifest() const {
    auto fetched = qm_test::block_on(fetch(settings(update_base_, api_base_), ca_pem_));
    if (!fetched) throw std::runtime_error("manifest: " + fetched.error());
    return std::move(fetched).value();
  }

  // The body of a 200 answer to `path` on the update server.
  std::string download(const std::string& path) const {
    auto fetched = qm_test::block_on(get(update_base_ + path, ca_pem_));
    if (!fetched) throw std::runtime_error(path + ": " + fetched.error());
    if (fetched->status != 200) {
      throw std::runtime_error(path + ": HTTP " + core::status_text(fetched->status));
    }
    return std::move(fetched).value().body;
  }

  core::Liste file_list(const core::ListSource& source) const {
    const std::string body = download(source.liste);
    EXPECT_EQ(sha256(body), source.liste_sha256) << source.liste;
    auto liste = core::parse_file_list(body);
    if (!liste) throw std::runtime_error("list: " + liste.error());
    return std::move(liste).value();
  }

  qm_test::TempDir work_;
  fs::path folder_ = work_.path() / "sample";
  fs::path console_ = work_.path() / "console.log";
  qm_test::SampleServer server_;
  std::string ca_pem_, public_key_, update_base_, api_base_;
};

TEST_F(SampleServerTest, ManifestVerifiesAndPackageListAndStoreMatchTheirHashes) {
  const auto fetched = manifest();
  const core::Surum& surum = fetched.surum;
  EXPECT_EQ(fetched.base, update_base_);
  EXPECT_EQ(surum.surum, "1.0.0");

  const auto source = core::verified_list_source(surum, public_key_);
  ASSERT_TRUE(source.has_value()) << "the list's address, hash or signature does not check";

  const std::string package = download(surum.adres);
  EXPECT_EQ(package.size(), surum.boyut);
  EXPECT_EQ(sha256(package), surum.sha256);
  // Above 16 MiB the client fetches the package in six ranged parts.
  EXPECT_GE(surum.boyut, 16u * 1024 * 1024);

  const core::Liste liste = file_list(*source);
  std::map<std::string, std::uint64_t> listed;
  for (const auto& entry : liste.dosyalar) {
    listed[entry.path] = entry.size;
    const std::string stored =
        download(source->dosya_kok + entry.sha256.substr(0, 2) + "/" + entry.sha256);
    EXPECT_EQ(stored.size(), entry.size) << entry.path;
    EXPECT_EQ(sha256(stored), entry.sha256) << entry.path;
  }
  // The full install and the changed-file update must end with the same files.
  EXPECT_EQ(zip_files(package), listed);
}

TEST_F(SampleServerTest, ApiServerAloneServesTheManifestSignedByTheGeneratedKey) {
  auto from_api =
      qm_test::block_on(fetch(settings(qm_test::unreachable_base_url(), api_base_), ca_pem_));
  ASSERT_TRUE(from_api) << from_api.error();
  EXPECT_EQ(from_api->base, api_base_);
  EXPECT_EQ(from_api->surum.surum, "1.0.0");

  // Signed by the key made for this folder: a client built with another key refuses it.
  qm_test::MinisignSigner other;
  auto s = settings(update_base_, api_base_);
  s.public_key = other.public_key();
  auto refused = qm_test::block_on(fetch(std::move(s), ca_pem_));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("paket imzasi dogrulanamadi"), std::string::npos)
      << refused.error();
}

TEST_F(SampleServerTest, SecondVersionChangesSomeFilesAndKeepsTheRest) {
  const auto first = manifest();
  const core::Liste old_list = file_list(*core::verified_list_source(first.surum, public_key_));

  qm_test::publish_sample_game(folder_, 2, work_.path() / "publish.log");
  const auto second = manifest();
  EXPECT_EQ(second.surum.surum, "2.0.0");
  const auto source = core::verified_list_source(second.surum, public_key_);
  ASSERT_TRUE(source.has_value());
  const std::string package = download(second.surum.adres);
  EXPECT_EQ(sha256(package), second.surum.sha256);

  std::map<std::string, std::string> old_hashes;
  for (const auto& entry : old_list.dosyalar) old_hashes[entry.path] = entry.sha256;
  std::uint64_t kept = 0, changed = 0;
  for (const auto& entry : file_list(*source).dosyalar) {
    const auto old = old_hashes.find(entry.path);
    if (old != old_hashes.end() && old->second == entry.sha256) {
      kept += entry.size;
    } else {
      changed += entry.size;
      const std::string stored =
          download(source->dosya_kok + entry.sha256.substr(0, 2) + "/" + entry.sha256);
      EXPECT_EQ(sha256(stored), entry.sha256) << entry.path;
    }
  }
  // An update by changed files fetches a fraction of the package.
  EXPECT_GT(changed, 0u);
  EXPECT_GT(kept, 2 * changed);
  // The first version stays published: a client part-way through it can still finish.
  EXPECT_EQ(sha256(download(first.surum.adres)), first.surum.sha256);
}

TEST_F(SampleServerTest, LauncherPageEndpointsAnswerAndReportsReachTheConsole) {
  auto count = qm_test::block_on(get(api_base_ + "/api/player/online-count", ca_pem_));
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(count->status, 200);
  const auto answer = nlohmann::json::parse(count->body);
  EXPECT_TRUE(answer.at("count").is_number_integer()) << count->body;

  auto report = qm_test::block_on(
      get(api_base_ + "/istemci-hata?t=kabuk-durum&m=hazir%3Dfalse%20yerel%3Dnull", ca_pem_));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->status, 200);
  // The line is printed before the answer is sent.
  const std::string console = qm_test::read_file(console_);
  EXPECT_NE(console.find("[kabuk] durum"), std::string::npos) << console;
  EXPECT_NE(console.find("hazir=false yerel=null"), std::string::npos) << console;
}

// The shell's update check reads this on every start; the client being built is the newest.
TEST_F(SampleServerTest, ShellReleaseManifestOffersNoUpdateToTheClientBeingBuilt) {
  const std::string body = download("/guncelleme/latest.json");
  const auto offer =
      core::read_release_manifest(body, QM_PROJECT_VERSION, core::self_update_target, 1 << 30);
  ASSERT_TRUE(offer) << offer.error() << "\n" << body;
  EXPECT_FALSE(offer->has_value()) << body;
}

}  // namespace
