/*
 * Signs texts with a minisign signer and checks that the verifying code accepts exactly those
 * bytes under that key. The tests go from the inside out: raw verification and base64, then the
 * byte-exact texts that get signed, then the package and list checks that rebuild those texts from
 * a manifest. The package check reports an error text, while the list check gives a source or
 * nothing. Two signers, made once, serve all tests of the fixture, the second one standing for a
 * foreign key.
 */
#include "core/manifest/signature_check.h"

#include <gtest/gtest.h>

#include <string>

#include "base/ascii.h"
#include "core/list/list_source.h"
#include "core/manifest/minisign.h"
#include "core/manifest/signed_texts.h"
#include "core/manifest/surum.h"
#include "minisign_signer.h"

namespace {

using qm_test::MinisignSigner;
using Algorithm = MinisignSigner::Algorithm;

// One key pair for the whole file: making keys with the real signer is the slow part.
class SignatureCheck : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, not before each test. The suite owns both
  // signers until TearDownTestSuite deletes them, and tests reach them only through the const
  // accessors, so no test can replace a key that a later one relies on.
  static void SetUpTestSuite() {
    signer_ = new MinisignSigner();
    other_signer_ = new MinisignSigner();
  }
  static void TearDownTestSuite() {
    delete signer_;
    delete other_signer_;
  }
  static const MinisignSigner& signer() { return *signer_; }
  static const MinisignSigner& other_signer() { return *other_signer_; }

  // Folds success and failure into one string, so a single EXPECT_EQ pins the exact error and a
  // failed check prints the message that came instead.
  static std::string error_of(const base::Result<void>& result) {
    return result.ok() ? "ok" : result.error();
  }

  // Fills only the four required fields; signatures, list fields and kabuk stay unset for the
  // tests to add. Some tests spell out signed texts with this version 1.4.0 and size 123456, so a
  // change here has to be made there too.
  static core::Surum manifest() {
    core::Surum surum;
    surum.surum = "1.4.0";
    surum.sha256 = std::string(64, 'a');
    surum.boyut = 123456;
    surum.adres = "/paket/oyun-1.4.0.zip";
    return surum;
  }

 private:
  static inline MinisignSigner* signer_ = nullptr;
  static inline MinisignSigner* other_signer_ = nullptr;
};

TEST_F(SignatureCheck, BothAlgorithmsVerify) {
  const std::string text = "quillmarrow-paket\n1.0\nabc\n1\n\n";
  // In minisign a legacy signature covers the text itself and a prehashed one covers its
  // BLAKE2b-512 digest, so each form needs its own pass.
  for (const auto algorithm : {Algorithm::prehashed, Algorithm::legacy}) {
    EXPECT_EQ(error_of(core::verify_with_builtin_key(text, signer().sign(text, algorithm),
                                                     signer().public_key())),
              "ok");
  }
}

TEST_F(SignatureCheck, TamperedTextOrWrongKeyDoesNotVerify) {
  const std::string text = "quillmarrow-paket\n1.0\nabc\n1\n\n";
  for (const auto algorithm : {Algorithm::prehashed, Algorithm::legacy}) {
    const std::string signature = signer().sign(text, algorithm);
    EXPECT_EQ(error_of(core::verify_with_builtin_key(text + "x", signature, signer().public_key())),
              "imza tutmadi");
    // A foreign key gives the same message as a changed text, so callers cannot tell the two apart
    // by the error.
    EXPECT_EQ(error_of(core::verify_with_builtin_key(text, signature, other_signer().public_key())),
              "imza tutmadi");
  }
}

TEST_F(SignatureCheck, AlteredTrustedCommentFailsTheGlobalSignature) {
  const std::string text = "quillmarrow-liste\n1.0\n\n\n";
  std::string file = signer().signature_file(text, Algorithm::prehashed, "timestamp:1");
  const auto at = file.find("timestamp:1");
  // Without this stop, a missing comment would make the replace below throw on npos instead of
  // failing with a clear message.
  ASSERT_NE(at, std::string::npos);
  // Both comments are 11 characters long, so the file keeps its layout. The text and its own
  // signature still match; only the global signature, which also covers the trusted comment, can
  // notice the change.
  file.replace(at, 11, "timestamp:2");
  EXPECT_EQ(
      error_of(core::verify_with_builtin_key(text, qm_test::base64(file), signer().public_key())),
      "imza tutmadi");
}

TEST_F(SignatureCheck, WhiteSpaceAroundBase64IsIgnored) {
  const std::string text = "quillmarrow-paket\n2.0\nff\n0\n\n";
  const std::string signature = signer().sign(text);
  const std::string key = signer().public_key();
  // Only the ends are forgiven: a line feed inside the key is an error in
  // UndecodableKeyOrSignature. The tolerance belongs to verify_with_builtin_key, since
  // decode_base64 refuses "aGk=\n" when called directly.
  EXPECT_EQ(error_of(core::verify_with_builtin_key(text, "\n" + signature + "\n", key)), "ok");
  EXPECT_EQ(error_of(core::verify_with_builtin_key(text, signature, " \n" + key + "\r\n")), "ok");
}

// minisign reads its files line by line and drops the carriage return of a CRLF line end, so
// a signature or key file that passed through a Windows editor still verifies; a carriage
// return kept in the trusted comment would break the global signature.
TEST_F(SignatureCheck, FilesWithCrlfLineEndsVerify) {
  const auto crlf = [](std::string file) {
    // The search resumes two characters on because the line feed has moved to at + 1; from there
    // it would be found again without end. For "a\nb", at is 1, the string becomes "a\r\nb" and
    // the search goes on at index 3.
    for (std::size_t at = file.find('\n'); at != std::string::npos; at = file.find('\n', at + 2))
      file.replace(at, 1, "\r\n");
    return file;
  };
  const std::string text = "quillmarrow-paket\n2.0\nff\n0\n\n";
  for (const auto algorithm : {Algorithm::prehashed, Algorithm::legacy}) {
    const std::string file = crlf(signer().signature_file(text, algorithm, "timestamp:1"));
    // Makes sure the carriage return really sits after the trusted comment, the place where
    // keeping it would change the signed bytes.
    ASSERT_NE(file.find("timestamp:1\r\n"), std::string::npos);
    EXPECT_EQ(
        error_of(core::verify_with_builtin_key(text, qm_test::base64(file), signer().public_key())),
        "ok");
    // Dropping carriage returns must not loosen the check: one added character in the text still
    // fails.
    EXPECT_EQ(error_of(core::verify_with_builtin_key(text + "x", qm_test::base64(file),
                                                     signer().public_key())),
              "imza tutmadi");
  }
  // Here the key file has the CRLF line ends and the signature is left as the signer made it, so
  // the key's reader is tested alone.
  EXPECT_EQ(error_of(core::verify_with_builtin_key(
                text, signer().sign(text), qm_test::base64(crlf(signer().public_key_file())))),
            "ok");
}

TEST_F(SignatureCheck, UndecodableKeyOrSignature) {
  const std::string text = "x";
  const std::string signature = signer().sign(text);
  const std::string key = signer().public_key();
  struct Case {
    const char* name;
    std::string signature;
    std::string key;
    const char* error;
  };
  // Each case spoils one side and leaves the other valid, so the message must name the side at
  // fault. Swapped files are good base64 and fail on what they hold. The short signature is cut
  // before it is encoded, so it too decodes and fails only as an incomplete file, whereas the key
  // that loses a character breaks the base64 itself.
  const Case cases[] = {
      {"empty key fails closed", signature, "", "anahtar bozuk"},
      {"key not base64", signature, "not*base64", "anahtar bozuk"},
      {"key cut by one character", signature, key.substr(0, key.size() - 1), "anahtar bozuk"},
      {"key is a signature file", signature, signature, "anahtar bozuk"},
      {"line feed inside the key", signature, key.substr(0, 40) + "\n" + key.substr(40),
       "anahtar bozuk"},
      {"signature not base64", "%%%%", key, "imza bozuk"},
      {"signature is a key file", key, key, "imza bozuk"},
      {"signature cut short", qm_test::base64(signer().signature_file(text).substr(0, 150)), key,
       "imza bozuk"},
      {"empty signature", "", key, "imza bozuk"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(core::verify_with_builtin_key(text, c.signature, c.key)), c.error) << c.name;
  }
}

// Strict means one spelling per value. Three digits carry 18 bits for two bytes, and the two spare
// bits must be zero: "aGk=" ends in k, 36 or 100100, and passes, while "aGl=" ends in l, 37 or
// 100101, and is refused. Missing or extra padding, inner or trailing white space and the URL-safe
// "-" are refused as well.
TEST(Base64, StrictDecoding) {
  EXPECT_EQ(core::minisign::decode_base64("aGk="), "hi");
  EXPECT_EQ(core::minisign::decode_base64(""), "");
  // "\xc1Gk=": a byte past ASCII where a digit belongs, which the library alone would decode.
  for (const char* bad :
       {"aGk", "aG k=", "aGk=\n", "aGl=", "aGk==", "aGk-", "\xc1Gk=", "aGk\xff"}) {
    EXPECT_FALSE(core::minisign::decode_base64(bad).has_value()) << bad;
  }
}

// The signer and the checker must build identical bytes, so any change to this layout invalidates
// signatures already made over it.
TEST(PackageSignedText, ExactBytes) {
  struct Case {
    const char* name;
    const char* kabuk;  // JSON, or nullptr for none
    std::string sha256;
    std::uint64_t boyut;
    std::string expected;
  };
  const std::string hash_lower = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  const std::string hash_upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  const std::string head = "quillmarrow-paket\n1.2.3\n" + hash_lower + "\n";
  // The text has six lines with no line feed after the last: heading, version, lowered hash, size,
  // then the android en_dusuk and adres. A value that is absent or not a string leaves its line
  // empty instead of removing it, so lines never shift: the number 7 for en_dusuk gives "5\n\na",
  // with adres still on the last line.
  const Case cases[] = {
      {"no kabuk", nullptr, hash_lower, 987, head + "987\n\n"},
      {"upper-case hash is lowered", nullptr, hash_upper, 987, head + "987\n\n"},
      {"boyut 0", nullptr, hash_lower, 0, head + "0\n\n"},
      {"android texts", R"({"android":{"en_dusuk":"7","adres":"https://x/a.apk"}})", hash_lower, 5,
       head + "5\n7\nhttps://x/a.apk"},
      {"en_dusuk a number", R"({"android":{"en_dusuk":7,"adres":"a"}})", hash_lower, 5,
       head + "5\n\na"},
      {"android lacks both", R"({"android":{}})", hash_lower, 5, head + "5\n\n"},
      {"android not an object", R"({"android":"7"})", hash_lower, 5, head + "5\n\n"},
      {"kabuk not an object", R"(["android"])", hash_lower, 5, head + "5\n\n"},
  };
  for (const auto& c : cases) {
    core::Surum surum;
    surum.surum = "1.2.3";
    surum.sha256 = c.sha256;
    surum.boyut = c.boyut;
    // Set to a value that appears in no expected text, so the comparison would show it if the
    // package address ever got in.
    surum.adres = "not/in/the/text";
    if (c.kabuk) surum.kabuk = nlohmann::json::parse(c.kabuk);
    EXPECT_EQ(core::package_signed_text(surum), c.expected) << c.name;
  }
}

TEST(ListSignedText, ExactBytes) {
  core::Surum surum;
  surum.surum = "1.2.3";
  // Unset fields leave empty lines here too, so the text has five lines whether or not the list
  // fields are filled.
  EXPECT_EQ(core::list_signed_text(surum), "quillmarrow-liste\n1.2.3\n\n\n");
  surum.liste = "/liste/1.2.3.json";
  // Six digits are enough because the text builder only lowers the hash; its length and digits are
  // checked in verified_list_source.
  surum.liste_sha256 = "ABCdef";
  surum.dosya_kok = "/depo/";
  EXPECT_EQ(core::list_signed_text(surum),
            "quillmarrow-liste\n1.2.3\nabcdef\n/liste/1.2.3.json\n/depo/");
}

TEST_F(SignatureCheck, PackageSignature) {
  core::Surum surum = manifest();
  // An absent signature has its own message. Every later failure in this test, from bad base64 to
  // a foreign key, comes back as one common message, without the finer errors of
  // verify_with_builtin_key.
  EXPECT_EQ(error_of(core::check_package_signature(surum, signer().public_key())), "paket imzasiz");

  surum.imza = "bu base64 degil";
  EXPECT_EQ(error_of(core::check_package_signature(surum, signer().public_key())),
            "paket imzasi dogrulanamadi");

  // Signing the output of package_signed_text shows that the check rebuilds the same text from the
  // manifest; the bytes themselves are pinned in PackageSignedText.
  surum.imza = signer().sign(core::package_signed_text(surum));
  EXPECT_EQ(error_of(core::check_package_signature(surum, signer().public_key())), "ok");
  EXPECT_EQ(error_of(core::check_package_signature(surum, "")), "paket imzasi dogrulanamadi");
  EXPECT_EQ(error_of(core::check_package_signature(surum, other_signer().public_key())),
            "paket imzasi dogrulanamadi");

  // The signature binds the size and the Android shell lines, not the package address.
  core::Surum moved = surum;
  moved.adres = "https://elsewhere/paket.zip";
  EXPECT_EQ(error_of(core::check_package_signature(moved, signer().public_key())), "ok");
  // Each copy keeps the signature that was just accepted and changes one field, so a refusal can
  // only come from that field.
  core::Surum resized = surum;
  resized.boyut += 1;
  EXPECT_EQ(error_of(core::check_package_signature(resized, signer().public_key())),
            "paket imzasi dogrulanamadi");
  core::Surum android = surum;
  // Adds a minimum where there was none: the fifth line goes from empty to "9", which the
  // signature does not cover.
  android.kabuk = nlohmann::json::parse(R"({"android":{"en_dusuk":"9"}})");
  EXPECT_EQ(error_of(core::check_package_signature(android, signer().public_key())),
            "paket imzasi dogrulanamadi");
}

TEST_F(SignatureCheck, UpperCaseHashVerifiesOnlyAgainstTheLowerCasedText) {
  core::Surum surum = manifest();
  surum.sha256 = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
  // Written out by hand rather than taken from package_signed_text, so that the lowering is
  // checked against an independent text.
  const std::string lowered =
      "quillmarrow-paket\n1.4.0\n" + base::ascii_lower(surum.sha256) + "\n123456\n\n";
  const std::string as_sent = "quillmarrow-paket\n1.4.0\n" + surum.sha256 + "\n123456\n\n";
  surum.imza = signer().sign(lowered, Algorithm::legacy);
  EXPECT_EQ(error_of(core::check_package_signature(surum, signer().public_key())), "ok");
  // This is a valid signature by the right key, but over the upper-case hash; the check never
  // tries that spelling, so signing tools have to lower the hash first.
  surum.imza = signer().sign(as_sent, Algorithm::legacy);
  EXPECT_EQ(error_of(core::check_package_signature(surum, signer().public_key())),
            "paket imzasi dogrulanamadi");
}

TEST_F(SignatureCheck, VerifiedListSource) {
  const std::string hash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  struct Case {
    const char* name;
    std::optional<std::string> liste;
    std::optional<std::string> liste_sha256;
    std::optional<std::string> dosya_kok;
    bool accepted;
  };
  // Both paths must start with a slash and hold neither ".." nor "://", the store must also end
  // with a slash, and the hash needs 64 hex digits in either case. Two dots are refused anywhere,
  // even within a name as in "a..b.json". A store of "/" passes because its one slash is both
  // first and last. The "g" case keeps the length at 64, so only the digit can be at fault.
  const Case cases[] = {
      {"complete", "/liste/1.json", hash, "/depo/", true},
      {"upper-case hash", "/liste/1.json",
       "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF", "/depo/", true},
      {"store at the root", "/liste/1.json", hash, "/", true},
      {"no liste", std::nullopt, hash, "/depo/", false},
      {"no hash", "/liste/1.json", std::nullopt, "/depo/", false},
      {"no store", "/liste/1.json", hash, std::nullopt, false},
      {"empty liste", "", hash, "/depo/", false},
      {"relative liste", "liste/1.json", hash, "/depo/", false},
      {"dots in liste", "/liste/a..b.json", hash, "/depo/", false},
      {"scheme in liste", "/x://y", hash, "/depo/", false},
      {"empty store", "/liste/1.json", hash, "", false},
      {"relative store", "/liste/1.json", hash, "depo/", false},
      {"dots in store", "/liste/1.json", hash, "/de..po/", false},
      {"scheme in store", "/liste/1.json", hash, "/a://b/", false},
      {"store without final slash", "/liste/1.json", hash, "/depo", false},
      {"hash of 63", "/liste/1.json", hash.substr(1), "/depo/", false},
      {"hash not hex", "/liste/1.json", "g" + hash.substr(1), "/depo/", false},
  };
  for (const auto& c : cases) {
    core::Surum surum = manifest();
    surum.liste = c.liste;
    surum.liste_sha256 = c.liste_sha256;
    surum.dosya_kok = c.dosya_kok;
    // Signed as published, so that only the shape checks can refuse it.
    surum.imza_liste = signer().sign(core::list_signed_text(surum));
    const auto source = core::verified_list_source(surum, signer().public_key());
    // Stops at the first wrong verdict, so the block below runs only for cases meant to be
    // accepted, where all three optionals are set and may be dereferenced.
    ASSERT_EQ(source.has_value(), c.accepted) << c.name;
    if (source) {
      EXPECT_EQ(source->liste, *c.liste) << c.name;
      // The paths come back as given, but the hash is lowered, so users of the source can compare
      // it directly with a lower-case digest.
      EXPECT_EQ(source->liste_sha256, base::ascii_lower(*c.liste_sha256)) << c.name;
      EXPECT_EQ(source->dosya_kok, *c.dosya_kok) << c.name;
    }
  }
}

TEST_F(SignatureCheck, ListSourceNeedsAListSignatureOverTheLoweredHash) {
  core::Surum surum = manifest();
  surum.liste = "/liste/1.json";
  surum.liste_sha256 = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
  surum.dosya_kok = "/depo/";
  // All three list fields are in order at this point; with no list signature, that is not enough.
  EXPECT_FALSE(core::verified_list_source(surum, signer().public_key()).has_value());

  const std::string text = "quillmarrow-liste\n1.4.0\n" + base::ascii_lower(*surum.liste_sha256) +
                           "\n/liste/1.json\n/depo/";
  surum.imza_liste = signer().sign(text);
  EXPECT_TRUE(core::verified_list_source(surum, signer().public_key()).has_value());
  EXPECT_FALSE(core::verified_list_source(surum, other_signer().public_key()).has_value());
  EXPECT_FALSE(core::verified_list_source(surum, "").has_value());

  // The package signature does not stand in for the list's.
  surum.imza_liste = signer().sign(core::package_signed_text(surum));
  // Both signatures come from the same key, so the texts have to keep them apart: one starts with
  // quillmarrow-paket, the other with quillmarrow-liste.
  EXPECT_FALSE(core::verified_list_source(surum, signer().public_key()).has_value());
}

}  // namespace

namespace {

// A manifest as a server publishes it: read from its JSON text, then checked, the way the fetch
// uses the two together.
TEST_F(SignatureCheck, ManifestReadFromTextVerifies) {
  // The signed text has the hash in lower case while the JSON below sends it in upper case, so the
  // check passes only if the hash is lowered after reading.
  const std::string text =
      "quillmarrow-paket\n2.0.1\n" + std::string(64, 'c') + "\n4096\n12\nhttps://x/q.apk";
  for (const auto algorithm : {Algorithm::prehashed, Algorithm::legacy}) {
    // The signature ends in the JSON escape for a line feed, since a raw one is not allowed inside
    // a JSON string. Once read, it is a real line feed that verification has to trim.
    const std::string body = R"({"surum":"2.0.1","sha256":")" + std::string(64, 'C') +
                             R"(","boyut":4096,"adres":"/p.zip","notlar":null,)"
                             R"("kabuk":{"android":{"en_dusuk":"12","adres":"https://x/q.apk"}},)"
                             R"("imza":")" +
                             signer().sign(text, algorithm) + "\\n\"}";
    const auto surum = core::read_surum(body);
    ASSERT_TRUE(surum.ok()) << surum.error();
    EXPECT_EQ(error_of(core::check_package_signature(*surum, signer().public_key())), "ok");
  }
}

}  // namespace
