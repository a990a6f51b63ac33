// The self-update facility: version precedence, the release manifest, and the check against
// the local HTTPS test server on both endpoints.
#include "core/self_update.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/block_on.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace {

using nlohmann::json;

TEST(CompareVersions, FollowsSemanticPrecedence) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  const Case cases[] = {
      {"1.0.20", "1.0.20", 0},
      {"1.0.21", "1.0.20", 1},
      {"1.0.9", "1.0.10", -1},  // numbers, not texts
      {"2.0.0", "1.99.99", 1},
      {"1.0.20-beta", "1.0.20", -1},
      {"1.0.21-beta", "1.0.20", 1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.2", "1.0.0-alpha.10", -1},
      {"1.0.0-1", "1.0.0-alpha", -1},
      {"1.0.20+build.7", "1.0.20", 0},
  };
  for (const Case& c : cases) {
    const auto order = core::compare_versions(c.a, c.b);
    ASSERT_TRUE(order.ok()) << c.a << " " << c.b;
    EXPECT_EQ(*order > 0 ? 1 : (*order < 0 ? -1 : 0), c.order) << c.a << " vs " << c.b;
  }
}

TEST(CompareVersions, RefusesMalformedVersions) {
  for (const char* bad : {"", "1.0", "1.0.0.0", "01.0.0", "1.0.x", "v1.0.0", "1.0.0-", "1..0"}) {
    EXPECT_FALSE(core::compare_versions(bad, "1.0.0").ok()) << bad;
  }
}

json release(const std::string& version, const std::string& url = "https://x/kurulum") {
  return {{"version", version},
          {"notes", "n"},
          {"pub_date", "2026-12-01T00:00:00Z"},
          {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", "c2ln"}}}}}};
}

TEST(ReadReleaseManifest, OffersOnlyANewerVersionForThisPlatform) {
  auto newer = core::read_release_manifest(release("1.0.21").dump(), "1.0.20", "linux-x86_64");
  ASSERT_TRUE(newer.ok()) << newer.error();
  ASSERT_TRUE(newer->has_value());
  EXPECT_EQ((*newer)->version, "1.0.21");
  EXPECT_EQ((*newer)->url, "https://x/kurulum");
  EXPECT_EQ((*newer)->signature, "c2ln");

  for (const char* same_or_older : {"1.0.20", "1.0.19", "1.0.20-rc.1"}) {
    auto none =
        core::read_release_manifest(release(same_or_older).dump(), "1.0.20", "linux-x86_64");
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_FALSE(none->has_value()) << same_or_older;
  }
}

TEST(ReadReleaseManifest, RefusesBrokenManifests) {
  json no_platform = release("1.0.21");
  no_platform["platforms"] = {{"windows-x86_64", {{"url", "u"}, {"signature", "s"}}}};
  json no_signature = release("1.0.21");
  no_signature["platforms"]["linux-x86_64"].erase("signature");
  json numeric_version = release("1.0.21");
  numeric_version["version"] = 1;
  for (const std::string& body :
       {std::string("not json"), std::string("[]"), no_platform.dump(), no_signature.dump(),
        numeric_version.dump(), release("1.0").dump()}) {
    EXPECT_FALSE(core::read_release_manifest(body, "1.0.20", "linux-x86_64").ok()) << body;
  }
}

class SelfUpdateCheck : public ::testing::Test {
 protected:
  std::shared_ptr<const qm_test::TestCa> ca = std::make_shared<qm_test::TestCa>();
  qm_test::TestServer update{ca};
  qm_test::TestServer api{ca};

  core::SelfUpdateSettings settings(std::string update_base, std::string api_base) {
    core::SelfUpdateSettings s;
    s.endpoints = {update_base + "/guncelleme/latest.json", api_base + "/guncelleme/latest.json"};
    s.current_version = "1.0.20";
    s.client.extra_ca_pem = ca->ca_pem();
    return s;
  }
  base::Result<std::optional<core::UpdateOffer>> check(core::SelfUpdateSettings s) {
    return qm_test::block_on(core::check_for_self_update(std::move(s)));
  }
};

TEST_F(SelfUpdateCheck, NoNewerVersionGivesNone) {
  update.put_file("guncelleme/latest.json", release("1.0.20").dump());
  const auto offer = check(settings(update.base_url(), api.base_url()));
  ASSERT_TRUE(offer.ok()) << offer.error();
  EXPECT_FALSE(offer->has_value());
  EXPECT_TRUE(api.requests().empty());  // the first good answer ends the search
}

TEST_F(SelfUpdateCheck, UpdateServerDownFallsBackToTheApiServer) {
  api.put_file("guncelleme/latest.json", release("1.1.0").dump());
  const auto offer = check(settings(qm_test::unreachable_base_url(), api.base_url()));
  ASSERT_TRUE(offer.ok()) << offer.error();
  ASSERT_TRUE(offer->has_value());
  EXPECT_EQ((*offer)->version, "1.1.0");
}

TEST_F(SelfUpdateCheck, ABrokenManifestCountsAsAFailedEndpoint) {
  update.put_file("guncelleme/latest.json", "{\"version\":");
  api.put_file("guncelleme/latest.json", release("1.0.21").dump());
  const auto offer = check(settings(update.base_url(), api.base_url()));
  ASSERT_TRUE(offer.ok()) << offer.error();
  ASSERT_TRUE(offer->has_value());
  EXPECT_EQ((*offer)->version, "1.0.21");
}

TEST_F(SelfUpdateCheck, BothFailingNamesEachEndpoint) {
  update.set_rules({{.path = "/guncelleme/latest.json", .status = 503}});
  const std::string api_base = api.base_url();  // serves nothing: 404
  const auto offer = check(settings(update.base_url(), api_base));
  ASSERT_FALSE(offer.ok());
  const std::string& text = offer.error();
  EXPECT_EQ(text.rfind("guncelleme bildirimi alinamadi: ", 0), 0u) << text;
  EXPECT_NE(text.find(update.base_url() + "/guncelleme/latest.json: HTTP 503"), std::string::npos)
      << text;
  EXPECT_NE(text.find(" | " + api_base + "/guncelleme/latest.json: HTTP 404"), std::string::npos)
      << text;
}

TEST(MakePrivateDir, UsesOnlyARealFolderOfThisUser) {
  namespace fs = std::filesystem;
  qm_test::TempDir scratch;
  const fs::path fresh = scratch.path() / "a" / "b";
  ASSERT_TRUE(core::make_private_dir(fresh).ok());
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms::owner_all);

  const fs::path loose = scratch.path() / "loose";
  fs::create_directory(loose);
  fs::permissions(loose, fs::perms::all);
  ASSERT_TRUE(core::make_private_dir(loose).ok());
  EXPECT_EQ(fs::status(loose).permissions() & fs::perms::all, fs::perms::owner_all);

  const fs::path link = scratch.path() / "link";
  fs::create_directory_symlink(fresh, link);
  const fs::path file = scratch.path() / "file";
  std::ofstream(file) << "x";
  const auto through_link = core::make_private_dir(link);
  ASSERT_FALSE(through_link.ok());
  EXPECT_EQ(through_link.error(), link.string() + ": not a folder");
  const auto over_file = core::make_private_dir(file);
  ASSERT_FALSE(over_file.ok());
  EXPECT_EQ(over_file.error(), file.string() + ": Not a directory (os error 20)");
}

TEST(MakePrivateDir, RefusesAFolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  qm_test::TempDir scratch;
  const auto theirs = scratch.path() / "theirs";
  std::filesystem::create_directory(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  const auto made = core::make_private_dir(theirs);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error(), theirs.string() + ": owned by another user");
}

}  // namespace
