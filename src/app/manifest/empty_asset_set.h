// An asset provider with no assets: it holds the manifest's asset slot only while start-up
// swaps the embedded set for the game-aware provider.
#pragma once

#include "webshell/app.h"
#include "webshell/scheme/asset_provider.h"

namespace app {

class EmptyAssetSet final : public webshell::AssetProvider {
 public:
  void setup(webshell::AppHandle) override {}
  std::optional<std::vector<std::uint8_t>> lookup(std::string_view) const override {
    return std::nullopt;
  }
  std::vector<webshell::AssetEntry> list() const override { return {}; }
  std::vector<std::string> page_hashes(std::string_view) const override { return {}; }
};

}  // namespace app
