// The self-update facility: version precedence, the release manifest, the binding of an
// installer's signature to its offer, the record of failed attempts, and the check against the
// local HTTPS test server on both endpoints.
#include "core/self_update/self_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/manifest/minisign.h"
#include "core/self_update/install_attempt.h"
#include "core/self_update/installer_signature.h"
#include "support/block_on.h"
#include "support/minisign_signer.h"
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
  // The prerelease rows cover one rule each: a prerelease ranks below its release, a longer list
  // of fields above its own prefix, numeric fields compare as numbers (2 before 10), and a numeric
  // field ranks below a textual one. Build data after the plus sign does not count.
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
    // Only the sign of the result has a meaning here, so it is folded to -1, 0 or 1 before the
    // comparison.
    EXPECT_EQ(*order > 0 ? 1 : (*order < 0 ? -1 : 0), c.order) << c.a << " vs " << c.b;
  }
}

TEST(CompareVersions, RefusesMalformedVersions) {
  // The second argument is well formed throughout, so a failure can come only from the bad text: a
  // wrong number of fields, a leading zero, a letter, an empty field or an empty prerelease.
  for (const char* bad : {"", "1.0", "1.0.0.0", "01.0.0", "1.0.x", "v1.0.0", "1.0.0-", "1..0"}) {
    EXPECT_FALSE(core::compare_versions(bad, "1.0.0").ok()) << bad;
  }
}

// Largest installer size the manifest reader is told to accept in these tests.
constexpr std::uint64_t kCap = 1000;

// Builds a manifest with a single platform. The default signature is not a real one, which is
// enough for the reader: it passes the text on and does not verify it.
json release(const std::string& version, const std::string& url = "https://x/kurulum",
             const std::string& signature = "c2ln") {
  // The JSON library turns a braced list into an object when each element is a pair that starts
  // with a string. The extra braces around the platform entry are therefore needed, or it would
  // become an array.
  return {
      {"version", version},
      {"notes", "n"},
      {"pub_date", "2026-12-01T00:00:00Z"},
      {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}, {"size", 100}}}}}};
}

TEST(ReadReleaseManifest, OffersOnlyANewerVersionForThisPlatform) {
  auto newer =
      core::read_release_manifest(release("1.0.21").dump(), "1.0.20", "linux-x86_64", kCap);
  ASSERT_TRUE(newer.ok()) << newer.error();
  // There are two layers to test: the result says whether the manifest could be read, the optional
  // inside it whether there is anything to offer.
  ASSERT_TRUE(newer->has_value());
  EXPECT_EQ((*newer)->version, "1.0.21");
  EXPECT_EQ((*newer)->url, "https://x/kurulum");
  EXPECT_EQ((*newer)->signature, "c2ln");
  EXPECT_EQ((*newer)->size, 100u);

  // A version that is not newer is a good answer with no offer, not an error. 1.0.20-rc.1 belongs
  // here because a prerelease ranks below 1.0.20.
  for (const char* same_or_older : {"1.0.20", "1.0.19", "1.0.20-rc.1"}) {
    auto none =
        core::read_release_manifest(release(same_or_older).dump(), "1.0.20", "linux-x86_64", kCap);
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_FALSE(none->has_value()) << same_or_older;
  }
}

TEST(ReadReleaseManifest, RefusesBrokenManifests) {
  auto with_platform = [](const char* key, json value) {
    json changed = release("1.0.21");
    // A null value means that the key is removed, so passing nullptr tests a missing field and not
    // a field set to null.
    if (value.is_null()) {
      changed["platforms"]["linux-x86_64"].erase(key);
    } else {
      changed["platforms"]["linux-x86_64"][key] = std::move(value);
    }
    return changed.dump();
  };
  json no_platform = release("1.0.21");
  // The assignment replaces the whole platform map, so the entry for this platform is gone and
  // only the other one is left.
  no_platform["platforms"] = {{"windows-x86_64", {{"url", "u"}, {"signature", "s"}}}};
  json numeric_version = release("1.0.21");
  numeric_version["version"] = 1;
  // Every body is an error even where the version is newer. The sizes show the rule: present,
  // whole, above 0 and not over the cap, with 1001 as the first value past it.
  for (const std::string& body :
       {std::string("not json"), std::string("[]"), no_platform.dump(),
        with_platform("signature", nullptr), numeric_version.dump(), release("1.0").dump(),
        with_platform("size", nullptr), with_platform("size", 0), with_platform("size", -5),
        with_platform("size", 1.5), with_platform("size", kCap + 1)}) {
    EXPECT_FALSE(core::read_release_manifest(body, "1.0.20", "linux-x86_64", kCap).ok()) << body;
  }
}

TEST(InstallerAddress, TakesHttpsOrAPathOnTheAnsweringServer) {
  // The port is part of the case: an address made from a bare path must keep scheme, host and port
  // of the endpoint but drop its own path.
  const std::string endpoint = "https://guncelleme.example:8443/guncelleme/latest.json";
  struct Case {
    const char* url;
    const char* address;  // nullptr: refused
  };
  // The row with two leading slashes matters most among the refusals: it starts like a path, yet
  // in a URL it names another host. A path without a leading slash is refused too, and so is https
  // with no host.
  const Case cases[] = {
      {"https://cdn.example/k.run", "https://cdn.example/k.run"},
      {"/kabuk/k.run", "https://guncelleme.example:8443/kabuk/k.run"},
      {"http://cdn.example/k.run", nullptr},
      {"//cdn.example/k.run", nullptr},
      {"kabuk/k.run", nullptr},
      {"https://", nullptr},
  };
  for (const Case& c : cases) {
    const auto address = core::installer_address(endpoint, c.url);
    if (c.address) {
      ASSERT_TRUE(address.ok()) << c.url << ": " << address.error();
      EXPECT_EQ(*address, c.address);
    } else {
      EXPECT_FALSE(address.ok()) << c.url;
    }
  }
}

// The trusted comment binds an installer to the product, the target and the offered version;
// a signature that is right in every other way is refused when one of them differs.
TEST(InstallerSignature, HoldsOnlyForItsOwnProductTargetAndVersion) {
  const qm_test::MinisignSigner signer;
  const qm_test::MinisignSigner stranger;
  const std::string installer = "#!/bin/sh\nexit 0\n";
  const std::string expected =
      core::installer_trusted_comment("com.quillmarrow.game", "linux-x86_64", "1.0.21");
  // The text is pinned in full because signing and checking must build it identically; a change in
  // wording would make installers signed earlier fail.
  EXPECT_EQ(expected,
            "quillmarrow-kurulum urun=com.quillmarrow.game hedef=linux-x86_64 "
            "surum=1.0.21");
  // Gives the signature in the form the manifest carries, the whole signature file in base64.
  // Signer, comment and algorithm can each be varied alone, so every refusal below has a single
  // cause.
  auto signed_with = [&](const qm_test::MinisignSigner& who, const std::string& comment,
                         qm_test::MinisignSigner::Algorithm algorithm =
                             qm_test::MinisignSigner::Algorithm::prehashed) {
    return qm_test::base64(who.signature_file(installer, algorithm, comment));
  };
  // The verifier takes a finished digest and not the installer's bytes, so a caller can hash the
  // data piece by piece.
  core::minisign::PrehashState hash;
  hash.update(installer);
  const auto digest = hash.finish();

  const std::string good = signed_with(signer, expected);
  // This check needs no installer bytes: it covers the key, the form of the signature and its
  // comment. The verification after it adds the digest of the installer, so a bad offer can be
  // refused before a download.
  EXPECT_TRUE(core::check_installer_signature(signer.public_key(), good, expected).ok());
  const auto verified =
      core::verify_installer_signature(signer.public_key(), good, expected, digest);
  EXPECT_TRUE(verified.ok()) << verified.error();

  struct Case {
    const char* name;
    std::string signature;
    std::string error;
  };
  const std::string other_version =
      core::installer_trusted_comment("com.quillmarrow.game", "linux-x86_64", "1.0.19");
  const std::string other_product =
      core::installer_trusted_comment("com.example.other", "linux-x86_64", "1.0.21");
  const std::string other_target =
      core::installer_trusted_comment("com.quillmarrow.game", "linux-aarch64", "1.0.21");
  // The row with text after the comment shows that the whole comment must be equal; a test for a
  // prefix would let it through. The first four rows have a valid signature by the right key and
  // fail on the comment alone, which the error then quotes.
  const std::vector<Case> cases = {
      {"other version", signed_with(signer, other_version),
       "imza baska bir kurulum icin: " + other_version},
      {"other product", signed_with(signer, other_product),
       "imza baska bir kurulum icin: " + other_product},
      {"other target", signed_with(signer, other_target),
       "imza baska bir kurulum icin: " + other_target},
      {"comment with more after it", signed_with(signer, expected + " ek"),
       "imza baska bir kurulum icin: " + expected + " ek"},
      {"other key", signed_with(stranger, expected), "imza tutmadi"},
      {"whole-file signature",
       signed_with(signer, expected, qm_test::MinisignSigner::Algorithm::legacy),
       "imza on ozetli degil"},
      {"not a signature", "bm90IGEgc2lnbmF0dXJl", "imza bozuk"},
  };
  for (const Case& c : cases) {
    const auto checked =
        core::check_installer_signature(signer.public_key(), c.signature, expected);
    ASSERT_FALSE(checked.ok()) << c.name;
    EXPECT_EQ(checked.error(), c.error) << c.name;
  }

  // A comment the signer never signed: the global signature no longer holds.
  std::string file = signer.signature_file(installer, qm_test::MinisignSigner::Algorithm::prehashed,
                                           other_version);
  // Only the text of the comment is swapped, and both signatures stay. The comment now equals the
  // expected one, so the failure has to come from the global signature that covers it, and the
  // error differs from that of a wrong comment.
  file.replace(file.find(other_version), other_version.size(), expected);
  const auto forged =
      core::check_installer_signature(signer.public_key(), qm_test::base64(file), expected);
  ASSERT_FALSE(forged.ok());
  EXPECT_EQ(forged.error(), "imza tutmadi");

  // Other bytes than the signed ones.
  core::minisign::PrehashState other;
  // One byte more gives another digest. Key and comment are still right, so only the step that
  // uses the digest can notice.
  other.update(installer + "#");
  const auto tampered =
      core::verify_installer_signature(signer.public_key(), good, expected, other.finish());
  ASSERT_FALSE(tampered.ok());
  EXPECT_EQ(tampered.error(), "imza tutmadi");
}

TEST(InstallAttempt, HoldsBackOnlyAFailedVersionForAWhile) {
  qm_test::TempDir scratch;
  // The parent folder does not exist yet, so recording an attempt has to create it.
  const auto file = scratch.path() / "veri" / ".kabuk-guncelleme";
  // A fixed time, passed in like every "now" below, keeps the cases independent of the real clock.
  const std::int64_t attempted_at = 1'800'000'000;
  const std::chrono::seconds day(24 * 3600);
  ASSERT_TRUE(core::record_install_attempt(file, {"1.0.21", attempted_at}).ok());
  const auto read = core::read_install_attempt(file);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->version, "1.0.21");
  EXPECT_EQ(read->unix_seconds, attempted_at);

  struct Case {
    const char* name;
    const char* offered;
    const char* current;
    std::int64_t now;
    bool allowed;
  };
  // The wait is 86400 seconds. At 82800 the version is still held back, and at exactly 86400 it is
  // allowed again. A record that lies in the future, as after the clock was set back, does not
  // block, since it could otherwise do so for far longer than a day.
  const Case cases[] = {
      {"the failed version at the next start", "1.0.21", "1.0.20", attempted_at + 60, false},
      {"an hour before the day is out", "1.0.21", "1.0.20", attempted_at + 23 * 3600, false},
      {"a day later", "1.0.21", "1.0.20", attempted_at + day.count(), true},
      {"a newer version than the failed one", "1.0.22", "1.0.20", attempted_at + 60, true},
      {"a clock set back", "1.0.21", "1.0.20", attempted_at - 3600, true},
  };
  for (const Case& c : cases) {
    const auto judged = core::judge_offer_against_attempt(file, c.offered, c.current, c.now, day);
    EXPECT_EQ(judged.ok(), c.allowed) << c.name;
    // Judging only reads the record. Even an allowed offer leaves it in place; removing it is the
    // job of the settling call further down.
    EXPECT_TRUE(std::filesystem::exists(file)) << c.name << ": the record is kept";
  }
  const auto refused =
      core::judge_offer_against_attempt(file, "1.0.21", "1.0.20", attempted_at + 60, day);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "guncelleme 1.0.21 son denemede kurulamadi; 24 saat icinde yeniden denenmeyecek");

  // A program still older than the recorded version keeps the record; one that reached it
  // forgets it.
  core::settle_install_attempt(file, "1.0.20");
  EXPECT_TRUE(std::filesystem::exists(file));
  // Running the recorded version proves that the install worked after all, so equality is enough
  // to drop the record.
  core::settle_install_attempt(file, "1.0.21");
  EXPECT_FALSE(std::filesystem::exists(file));

  // No record, or one that is not a record, holds nothing back.
  EXPECT_TRUE(core::judge_offer_against_attempt(file, "1.0.21", "1.0.20", attempted_at, day).ok());
  // This is valid JSON of the wrong shape. An unreadable record must not keep updates away, so it
  // counts as no record.
  std::ofstream(file) << "{\"surum\": 5}";
  EXPECT_TRUE(core::judge_offer_against_attempt(file, "1.0.21", "1.0.20", attempted_at, day).ok());
}

class SelfUpdateCheck : public ::testing::Test {
 protected:
  // Declared before the servers because both are built with it. Sharing one authority lets a
  // single certificate in the client settings cover either server.
  std::shared_ptr<const qm_test::TestCa> ca = std::make_shared<qm_test::TestCa>();
  qm_test::TestServer update{ca};
  qm_test::TestServer api{ca};
  qm_test::MinisignSigner signer;
  qm_test::TempDir scratch;

  // A release whose signature is the publisher's for `signed_version` (by default the offered
  // one); the installer itself is not fetched by the check.
  json signed_release(const std::string& version, const std::string& signed_version = "",
                      const std::string& url = "/kabuk/k.run") const {
    // Giving another signed version makes a manifest that promises one version while its signature
    // vouches for a different one.
    const std::string comment = core::installer_trusted_comment(
        "com.quillmarrow.game", "linux-x86_64", signed_version.empty() ? version : signed_version);
    // The signed bytes are arbitrary, as the check looks at the comment and not at an installer's
    // content.
    return release(version, url,
                   qm_test::base64(signer.signature_file(
                       "kurulum", qm_test::MinisignSigner::Algorithm::prehashed, comment)));
  }

  core::SelfUpdateSettings settings(std::string update_base, std::string api_base) {
    core::SelfUpdateSettings s;
    // The order counts: the update server is asked first and the API server only when that answer
    // cannot be used.
    s.endpoints = {update_base + "/guncelleme/latest.json", api_base + "/guncelleme/latest.json"};
    s.current_version = "1.0.20";
    s.product = "com.quillmarrow.game";
    s.public_key = signer.public_key();
    s.attempt_file = scratch.path() / ".kabuk-guncelleme";
    // Without the test authority the client would have no reason to accept the certificates of the
    // local servers.
    s.client.extra_ca_pem = ca->ca_pem();
    return s;
  }
  // Takes the settings by value, so a test can keep its own copy, change one field and check
  // again. The call blocks until the asynchronous check has finished.
  base::Result<std::optional<core::UpdateOffer>> check(core::SelfUpdateSettings s) {
    return qm_test::block_on(core::check_for_self_update(std::move(s)));
  }
};

TEST_F(SelfUpdateCheck, NoNewerVersionGivesNone) {
  // The offered version equals the current one set in the settings, which is a valid answer and so
  // needs no second endpoint.
  update.put_file("guncelleme/latest.json", signed_release("1.0.20").dump());
  const auto offer = check(settings(update.base_url(), api.base_url()));
  ASSERT_TRUE(offer.ok()) << offer.error();
  EXPECT_FALSE(offer->has_value());
  EXPECT_TRUE(api.requests().empty());  // the first good answer ends the search
}

TEST_F(SelfUpdateCheck, UpdateServerDownFallsBackToTheApiServer) {
  api.put_file("guncelleme/latest.json", signed_release("1.1.0").dump());
  const auto offer = check(settings(qm_test::unreachable_base_url(), api.base_url()));
  ASSERT_TRUE(offer.ok()) << offer.error();
  ASSERT_TRUE(offer->has_value());
  EXPECT_EQ((*offer)->version, "1.1.0");
  // The installer's path lies on the server that answered.
  EXPECT_EQ((*offer)->url, api.base_url() + "/kabuk/k.run");
}

// Each of these makes the update server's answer unusable; the API server's good one is taken.
TEST_F(SelfUpdateCheck, AnUnusableAnswerCountsAsAFailedEndpoint) {
  // White space after a JSON value is allowed, so the padded manifests remain valid and the size
  // limit alone makes them unusable: 3000 spaces exceed 2048 bytes.
  const std::string big(3000, ' ');
  struct Case {
    const char* name;
    std::string body;
    bool chunked;
    std::string failure;  // as the joined error names the update server's failure
  };
  // The second row shows why the signature is checked along with the manifest: 99.0.0 looks newer,
  // but the signature belongs to 1.0.19, so following it would install an older program.
  const std::vector<Case> cases = {
      {"broken manifest", "{\"version\":", false, "gecersiz guncelleme bildirimi"},
      {"signed for another version (a downgrade)", signed_release("99.0.0", "1.0.19").dump(), false,
       "guncelleme imzasi dogrulanamadi: imza baska bir kurulum icin: quillmarrow-kurulum "
       "urun=com.quillmarrow.game hedef=linux-x86_64 surum=1.0.19"},
      {"too large, announced", signed_release("1.0.21").dump() + big, false,
       "bildirim 2048 bayttan buyuk"},
      {"too large, streamed", signed_release("1.0.21").dump() + big, true,
       "bildirim 2048 bayttan buyuk"},
  };
  for (const Case& c : cases) {
    update.put_file("guncelleme/latest.json", c.body);
    // A chunked answer announces no length, so the limit has to be enforced while the body arrives
    // and not only from a header.
    update.set_rules({{.path = "/guncelleme/latest.json", .chunked = c.chunked}});
    api.put_file("guncelleme/latest.json", signed_release("1.0.21").dump());
    auto s = settings(update.base_url(), api.base_url());
    s.max_manifest_bytes = 2048;
    const auto offer = check(s);
    ASSERT_TRUE(offer.ok()) << c.name << ": " << offer.error();
    ASSERT_TRUE(offer->has_value()) << c.name;
    EXPECT_EQ((*offer)->url, api.base_url() + "/kabuk/k.run") << c.name;

    // With the API server down too, the failure is named.
    s.endpoints = {s.endpoints[0], qm_test::unreachable_base_url() + "/guncelleme/latest.json"};
    // The update server still gives the same unusable answer, and with the fallback unreachable
    // its failure must appear in the error text.
    const auto failed = check(s);
    ASSERT_FALSE(failed.ok()) << c.name;
    // The error joins several failures, so the text is searched for this endpoint's path directly
    // followed by its own reason.
    EXPECT_NE(failed.error().find("/guncelleme/latest.json: " + c.failure), std::string::npos)
        << c.name << ": " << failed.error();
  }
}

TEST_F(SelfUpdateCheck, BothFailingNamesEachEndpoint) {
  update.set_rules({{.path = "/guncelleme/latest.json", .status = 503}});
  // The address is kept in a variable because it is needed again for the expected text.
  const std::string api_base = api.base_url();  // serves nothing: 404
  const auto offer = check(settings(update.base_url(), api_base));
  ASSERT_FALSE(offer.ok());
  const std::string& text = offer.error();
  // Searching backwards from position 0 can match only at the start, so this is a test for a
  // prefix.
  EXPECT_EQ(text.rfind("guncelleme bildirimi alinamadi: ", 0), 0u) << text;
  EXPECT_NE(text.find(update.base_url() + "/guncelleme/latest.json: HTTP 503"), std::string::npos)
      << text;
  // The separator in front shows that the API server's failure comes second, in the order in which
  // the endpoints were asked.
  EXPECT_NE(text.find(" | " + api_base + "/guncelleme/latest.json: HTTP 404"), std::string::npos)
      << text;
}

TEST_F(SelfUpdateCheck, AVersionThatJustFailedToInstallIsNotOfferedAgain) {
  update.put_file("guncelleme/latest.json", signed_release("1.0.21").dump());
  auto s = settings(update.base_url(), api.base_url());
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // The check uses the real clock here, so the record is dated from it. One minute in the past is
  // well within the waiting time, while a date in the future would not hold anything back.
  ASSERT_TRUE(core::record_install_attempt(s.attempt_file, {"1.0.21", now - 60}).ok());
  const auto held_back = check(s);
  // A version held back is reported as an error with its reason, so a caller can tell it from
  // having no newer version.
  ASSERT_FALSE(held_back.ok());
  EXPECT_EQ(held_back.error().rfind("guncelleme 1.0.21 son denemede kurulamadi", 0), 0u)
      << held_back.error();

  // The next release is offered as usual.
  update.put_file("guncelleme/latest.json", signed_release("1.0.22").dump());
  // The record still names 1.0.21, but 1.0.22 is a different version and is not held back by it.
  const auto next = check(s);
  ASSERT_TRUE(next.ok()) << next.error();
  ASSERT_TRUE(next->has_value());
  EXPECT_EQ((*next)->version, "1.0.22");

  // Once the program runs a version past the record, the record goes, offer or not.
  s.current_version = "1.0.22";
  // The manifest offers 1.0.22, which is now the current version, so there is no offer. The record
  // of 1.0.21 is removed all the same, which shows that settling it does not depend on finding an
  // update.
  const auto current = check(s);
  ASSERT_TRUE(current.ok()) << current.error();
  EXPECT_FALSE(current->has_value());
  EXPECT_FALSE(std::filesystem::exists(s.attempt_file));
}

TEST(MakePrivateDir, UsesOnlyARealFolderOfThisUser) {
  namespace fs = std::filesystem;
  qm_test::TempDir scratch;
  // Neither "a" nor "b" exists, so the call has to create the parent as well.
  const fs::path fresh = scratch.path() / "a" / "b";
  ASSERT_TRUE(core::make_private_dir(fresh).ok());
  // Compares all nine permission bits, so any access left to group or others fails the test, and
  // so does a missing right of the owner.
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms::owner_all);

  const fs::path loose = scratch.path() / "loose";
  fs::create_directory(loose);
  // Opened to everyone on purpose: an existing folder of this user is not refused but narrowed to
  // owner access.
  fs::permissions(loose, fs::perms::all);
  ASSERT_TRUE(core::make_private_dir(loose).ok());
  EXPECT_EQ(fs::status(loose).permissions() & fs::perms::all, fs::perms::owner_all);

  const fs::path link = scratch.path() / "link";
  // The link leads to a folder that has just been accepted, so the refusal can be due only to the
  // link itself. Following it would let the link decide where private files end up.
  fs::create_directory_symlink(fresh, link);
  const fs::path file = scratch.path() / "file";
  std::ofstream(file) << "x";
  const auto through_link = core::make_private_dir(link);
  ASSERT_FALSE(through_link.ok());
  EXPECT_EQ(through_link.error(), link.string() + ": not a folder");
  const auto over_file = core::make_private_dir(file);
  ASSERT_FALSE(over_file.ok());
  // A plain file fails with the system's own error, unlike the link, which gets a message of its
  // own.
  EXPECT_EQ(over_file.error(), file.string() + ": Not a directory (os error 20)");
}

TEST(MakePrivateDir, RefusesAFolderOfAnotherUser) {
  // Changing a folder's owner needs root's rights, so for other users the test is skipped and does
  // not fail.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  qm_test::TempDir scratch;
  const auto theirs = scratch.path() / "theirs";
  std::filesystem::create_directory(theirs);
  // Must succeed before the call under test, since a folder still owned by this user would be
  // accepted.
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  const auto made = core::make_private_dir(theirs);
  ASSERT_FALSE(made.ok());
  // Ownership is refused outright: root could change the permissions of this folder, yet the call
  // does not take it over.
  EXPECT_EQ(made.error(), theirs.string() + ": owned by another user");
}

}  // namespace
