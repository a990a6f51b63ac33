// A game publisher for the install tests: builds versions at test time (files, a zip package
// made by the `zip` command, a file list and the content-addressed file store) in a folder
// that the test server serves, and writes the signed version manifest for them.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "core/manifest/surum.h"
#include "support/minisign_signer.h"

namespace install_test {

// Bytes that do not compress, so that a package is as large as its files.
std::string noise(std::size_t size, unsigned seed);

struct PublishedVersion {
  core::Surum surum;    // the manifest as published (signed)
  std::string package;  // the package bytes
  std::string list;     // the file list bytes ("" without a list)
};

class GamePublisher {
 public:
  // `served` is the folder the server serves at its root.
  GamePublisher(std::filesystem::path served, std::filesystem::path work);

  // Publishes `name` with these files (relative path -> content): "/paket/{name}.zip",
  // "/liste/{name}.json" and the store "/depo/{xx}/{hash}" when `with_list`, and the manifest
  // "/guncelleme/surum.json". `edit` may change the manifest before it is signed.
  PublishedVersion publish(const std::string& name, const std::map<std::string, std::string>& files,
                           bool with_list = true,
                           const std::function<void(core::Surum&)>& edit = {});

  // Publishes `name` with the zip at `zip_path` as its package, as it stands (any entry names,
  // encrypted entries), without a file list.
  PublishedVersion publish_zip(const std::string& name, const std::filesystem::path& zip_path);

  // The path of a stored file in the served folder.
  std::filesystem::path store_file(const std::string& sha256) const;
  // The store path as requested from the server.
  static std::string store_url_path(const std::string& sha256);

  const std::string& public_key() const { return public_key_; }

 private:
  // Signs `out.surum` (after `edit`) and writes it as the served manifest.
  void write_manifest(PublishedVersion& out, bool with_list,
                      const std::function<void(core::Surum&)>& edit);

  std::filesystem::path served_;
  std::filesystem::path work_;
  qm_test::MinisignSigner signer_;
  std::string public_key_;
};

}  // namespace install_test
