/*
 * Publishes game versions into a served folder in the form a client downloads: a zip package,
 * optionally a file list with a store of files named by hash, and a signed manifest. Hashes and
 * sizes are taken from the finished bytes, then the manifest is signed and written last. Each
 * publish writes the same surum.json, so the manifest names the latest version.
 */
#include "support/game_publisher.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/sha256.h"
#include "core/manifest/signed_texts.h"
#include "support/install_fixture.h"

namespace install_test {

// A xorshift generator: the same size and seed give the same bytes. Adding 1 keeps seed 0 from
// giving a zero state, which would stay zero and yield only zero bytes.
std::string noise(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint64_t x = 0x9e3779b97f4a7c15ull * (seed + 1);
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x & 0xff);
  }
  return bytes;
}

GamePublisher::GamePublisher(std::filesystem::path served, std::filesystem::path work)
    : served_(std::move(served)), work_(std::move(work)), public_key_(signer_.public_key()) {}

// A hash starting "ab12" gives "/depo/ab/ab12...". store_file uses the same layout on disk, and
// dosya_kok in publish is its root, so the three must change together.
std::string GamePublisher::store_url_path(const std::string& sha256) {
  return "/depo/" + sha256.substr(0, 2) + "/" + sha256;
}

std::filesystem::path GamePublisher::store_file(const std::string& sha256) const {
  return served_ / "depo" / sha256.substr(0, 2) / sha256;
}

PublishedVersion GamePublisher::publish(const std::string& name,
                                        const std::map<std::string, std::string>& files,
                                        bool with_list,
                                        const std::function<void(core::Surum&)>& edit) {
  PublishedVersion out;
  const std::filesystem::path tree = work_ / ("tree-" + name);
  // Publishing a name again must not pack files left from its earlier tree.
  std::filesystem::remove_all(tree);
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& [path, content] : files) {
    write_file(tree / path, content);
    std::string hash = *core::sha256_hex(content);
    // Each entry is an array of path, size and hash, in path order because files is a sorted map.
    // Two paths with equal content share one store file.
    entries.push_back({path, content.size(), hash});
    if (with_list) write_file(store_file(hash), content);
  }
  const std::filesystem::path zip_path = served_ / "paket" / (name + ".zip");
  std::filesystem::create_directories(zip_path.parent_path());
  std::filesystem::remove(zip_path);
  zip_folder(tree, zip_path);
  out.package = read_file(zip_path);

  core::Surum& surum = out.surum;
  surum.surum = name;
  surum.sha256 = *core::sha256_hex(out.package);
  surum.boyut = out.package.size();
  surum.adres = "/paket/" + name + ".zip";
  if (with_list) {
    out.list = nlohmann::json{{"dosyalar", entries}}.dump();
    write_file(served_ / "liste" / (name + ".json"), out.list);
    surum.liste = "/liste/" + name + ".json";
    surum.liste_sha256 = *core::sha256_hex(out.list);
    surum.dosya_kok = "/depo/";
  }
  write_manifest(out, with_list, edit);
  return out;
}

// Takes the archive's bytes as they are, without opening them, so a test can publish any archive.
// No list is offered.
PublishedVersion GamePublisher::publish_zip(const std::string& name,
                                            const std::filesystem::path& zip_path) {
  PublishedVersion out;
  out.package = read_file(zip_path);
  write_file(served_ / "paket" / (name + ".zip"), out.package);
  out.surum.surum = name;
  out.surum.sha256 = *core::sha256_hex(out.package);
  out.surum.boyut = out.package.size();
  out.surum.adres = "/paket/" + name + ".zip";
  write_manifest(out, false, {});
  return out;
}

void GamePublisher::write_manifest(PublishedVersion& out, bool with_list,
                                   const std::function<void(core::Surum&)>& edit) {
  core::Surum& surum = out.surum;
  // The edit runs before signing, so the signatures are made over the edited fields while the
  // package and list on disk stay as they were. With a list, the edit must leave the optional list
  // fields set, since they are dereferenced below.
  if (edit) edit(surum);
  surum.imza = signer_.sign(core::package_signed_text(surum));
  if (with_list) surum.imza_liste = signer_.sign(core::list_signed_text(surum));

  nlohmann::json manifest{{"surum", surum.surum},
                          {"sha256", surum.sha256},
                          {"boyut", surum.boyut},
                          {"adres", surum.adres},
                          {"imza", *surum.imza}};
  if (with_list) {
    manifest["liste"] = *surum.liste;
    manifest["liste_sha256"] = *surum.liste_sha256;
    manifest["dosya_kok"] = *surum.dosya_kok;
    manifest["imza_liste"] = *surum.imza_liste;
  }
  write_file(served_ / "guncelleme" / "surum.json", manifest.dump());
}

}  // namespace install_test
