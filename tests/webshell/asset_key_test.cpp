// Request path to asset key, and the fall-backs through a provider.
#include "webshell/scheme/asset_key.h"

#include <gtest/gtest.h>

#include <map>

namespace webshell {
namespace {

TEST(AssetKey, FromPath) {
  // The query and fragment are cut off, a missing path becomes "/index.html", and a slash at the
  // end is dropped. Percent escapes are decoded to bytes, so "/%C3%A7.txt" holds the two bytes C3
  // A7, while a bad escape such as "%zz" stays as written. A decoded NUL byte or a path without
  // its leading slash gives no key.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/?x=1", "/index.html"},
      {"/kabuk.html", "/kabuk.html"},
      {"/kabuk.html?v=3#top", "/kabuk.html"},
      {"/page#frag?not-query", "/page"},
      {"/dir/", "/dir"},
      {"/a%20b.png", "/a b.png"},
      {"/%C3%A7.txt", "/\xC3\xA7.txt"},
      {"/bad%zz", "/bad%zz"},
      {"/cut%00.html", std::nullopt},
      {"relative", std::nullopt},
  };
  for (const auto& [path, key] : cases) {
    EXPECT_EQ(asset_key_from_path(path), key) << path;
  }
}

TEST(AssetKey, PathOfUri) {
  // The path starts at the first slash after the host. Without one the result is empty, which
  // asset_key_from_path maps to "/index.html".
  EXPECT_EQ(path_of_uri("app://localhost/a/b.js?x#y"), "/a/b.js");
  EXPECT_EQ(path_of_uri("app://localhost"), "");
  EXPECT_EQ(path_of_uri("app://localhost?q"), "");
}

class Fixed : public AssetProvider {
 public:
  explicit Fixed(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  void setup(AppHandle) override {}
  std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const override {
    // The key is recorded before the search, so misses are listed too. `asked` is mutable because
    // lookup is const.
    asked.emplace_back(key);
    const auto it = files_.find(std::string(key));
    if (it == files_.end()) return std::nullopt;
    return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
  }
  std::vector<AssetEntry> list() const override { return {}; }
  std::vector<std::string> page_hashes(std::string_view) const override { return {}; }
  mutable std::vector<std::string> asked;

 private:
  std::map<std::string, std::string> files_;
};

TEST(ResolveAsset, FallbacksInOrder) {
  // "/both" and "/both.html" both exist, so that row shows the exact key winning over the ".html"
  // fall-back.
  const Fixed provider(std::map<std::string, std::string>{{"/index.html", "root"},
                                                          {"/about.html", "about"},
                                                          {"/docs/index.html", "docs"},
                                                          {"/both", "exact"},
                                                          {"/both.html", "html"}});
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"/both", "/both", "exact"},
      {"/about", "/about.html", "about"},
      {"/docs", "/docs/index.html", "docs"},
      {"/missing/x.png", "/index.html", "root"},
  };
  for (const auto& [key, served_key, text] : cases) {
    SCOPED_TRACE(key);
    const auto asset = resolve_asset(provider, key);
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->key, served_key);
    // Fixed does not override open_file, so the bytes come from lookup as a vector. std::get
    // throws if the body holds something else.
    const auto& bytes = std::get<std::vector<std::uint8_t>>(asset->body);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
  }
  // The loop above has filled `asked` already; it must be emptied so that only the four steps for
  // "/x" are compared.
  provider.asked.clear();
  (void)resolve_asset(provider, "/x");
  EXPECT_EQ(provider.asked,
            (std::vector<std::string>{"/x", "/x.html", "/x/index.html", "/index.html"}));
}

TEST(ResolveAsset, NotFoundWithoutIndex) {
  const Fixed provider(std::map<std::string, std::string>{{"/a.js", "a"}});
  // "/index.html" is missing as well, so the last fall-back fails and the result is empty.
  EXPECT_FALSE(resolve_asset(provider, "/b.js"));
}

}  // namespace
}  // namespace webshell
