/*
 * Feeds JSON text to the manifest reader and checks both the fields it fills and the exact errors
 * it reports. The reader takes an object or an array of values by position, goes through the text
 * once and stops at the first fault, which it gives with line and column. Declared members are
 * held to strict types, undeclared ones are skipped but still parsed. The messages follow the
 * style of Rust's serde_json and are compared whole, so wording and positions are part of the
 * contract.
 */
#include "core/manifest/surum.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string error_of(const base::Result<core::Surum>& result) {
  return result.ok() ? "ok" : result.error();
}

TEST(ReadSurum, EveryFieldOfTheObjectForm) {
  // The size is the largest 64-bit unsigned value, 2^64 - 1; a reader that went through a double
  // would round it to 2^64. The escape in adres shows that strings are decoded, not copied raw.
  const auto surum = core::read_surum(R"({
    "surum": "1.4.0", "sha256": "ABcd", "boyut": 18446744073709551615, "adres": "/p\u0041.zip",
    "kabuk": {"android": {"en_dusuk": 7}}, "hiz_siniri": 0, "notlar": {"tr": ["yeni"]},
    "imza": "i", "liste": "/l", "liste_sha256": "h", "dosya_kok": "/d/", "imza_liste": "il"
  })");
  ASSERT_TRUE(surum.ok()) << surum.error();
  EXPECT_EQ(surum->surum, "1.4.0");
  EXPECT_EQ(surum->sha256, "ABcd");  // no case change on reading
  EXPECT_EQ(surum->boyut, 18446744073709551615u);
  EXPECT_EQ(surum->adres, "/pA.zip");
  EXPECT_EQ(surum->kabuk, nlohmann::json::parse(R"({"android": {"en_dusuk": 7}})"));
  // Zero is a value of its own here, distinct from an absent or null member, which leaves the
  // optional empty.
  EXPECT_EQ(surum->hiz_siniri, 0u);
  EXPECT_EQ(surum->notlar, nlohmann::json::parse(R"({"tr": ["yeni"]})"));
  EXPECT_EQ(surum->imza, "i");
  EXPECT_EQ(surum->liste, "/l");
  EXPECT_EQ(surum->liste_sha256, "h");
  EXPECT_EQ(surum->dosya_kok, "/d/");
  EXPECT_EQ(surum->imza_liste, "il");
}

TEST(ReadSurum, NullAndAbsentOptionalsAreNone) {
  // The array form may stop after the four required values or go on to all twelve, with null
  // standing for an absent one.
  for (const char* body :
       {R"({"surum":"1","sha256":"h","boyut":0,"adres":"a"})",
        R"({"surum":"1","sha256":"h","boyut":0,"adres":"a","kabuk":null,"hiz_siniri":null,
            "notlar":null,"imza":null,"liste":null,"liste_sha256":null,"dosya_kok":null,
            "imza_liste":null})",
        R"(["1","h",0,"a"])", R"(["1","h",0,"a",null,null,null,null,null,null,null,null])"}) {
    const auto surum = core::read_surum(body);
    ASSERT_TRUE(surum.ok()) << body << ": " << surum.error();
    EXPECT_EQ(surum->boyut, 0u);
    // The optionals are tested for presence, not for what they hold, so one that was set to a JSON
    // null would fail here.
    EXPECT_FALSE(surum->kabuk || surum->hiz_siniri || surum->notlar || surum->imza ||
                 surum->liste || surum->liste_sha256 || surum->dosya_kok || surum->imza_liste)
        << body;
  }
}

TEST(ReadSurum, UndeclaredMembersAreSkippedButMustBeWellFormed) {
  // The unknown member "x" may appear twice, unlike a declared one. Names are matched by exact
  // case, so "Surum" is just another unknown member and does not count as a second "surum".
  const auto surum = core::read_surum(
      R"({"degisiklikler":"uzun metin","surum":"1","x":[1,{"y":null}],"x":2,"sha256":"h",)"
      R"("boyut":5,"Surum":true,"adres":"a","derleme":{"tarih":"2026-01-01"}})");
  ASSERT_TRUE(surum.ok()) << surum.error();
  EXPECT_EQ(surum->surum, "1");

  // Skipping still parses: the stray comma in [1,} is refused although nobody wants the value. The
  // wording is left open here.
  EXPECT_NE(
      error_of(core::read_surum(R"({"x":[1,},"surum":"1","sha256":"h","boyut":5,"adres":"a"})")),
      "ok");
  // The byte 0xff can never occur in UTF-8, so even a skipped string is checked for its encoding.
  // A raw literal would not turn \xff into that byte.
  EXPECT_NE(error_of(core::read_surum(
                "{\"x\":\"\xff\",\"surum\":\"1\",\"sha256\":\"h\",\"boyut\":5,\"adres\":\"a\"}")),
            "ok");
}

TEST(ReadSurum, ReaderErrors) {
  struct Case {
    const char* body;
    const char* error;
  };
  // The column is the count of bytes read on the line, so {"hiz_siniri":-1} fails at 16, the last
  // digit. A wrongly placed array or object is reported before its bracket is read: {"boyut":[1]}
  // gives 9, the colon. Many bodies also lack required members, yet report the earlier fault,
  // because absence is only judged at the closing brace, and then in declared order rather than in
  // the order of the text.
  const Case cases[] = {
      // Missing members: the first of surum, sha256, boyut, adres, at the closing brace.
      {R"({"adres":"a","sha256":"h"})", "missing field `surum` at line 1 column 26"},
      {R"({"surum":"1","sha256":"h","adres":"a"})", "missing field `boyut` at line 1 column 38"},
      // A declared member twice, even with the same value, at the second key.
      {R"({"imza":"a","imza":"a"})", "duplicate field `imza` at line 1 column 18"},
      {R"({"kabuk":null,"kabuk":null})", "duplicate field `kabuk` at line 1 column 21"},
      // Number forms.
      {R"({"hiz_siniri":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 16"},
      {R"({"hiz_siniri":1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 17"},
      {R"({"boyut":1e3})",
       "invalid type: floating point `1000.0`, expected u64 at line 1 column 12"},
      {R"({"boyut":-0})", "invalid type: floating point `-0.0`, expected u64 at line 1 column 11"},
      {R"({"boyut":5.0})", "invalid type: floating point `5.0`, expected u64 at line 1 column 12"},
      {R"({"boyut":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 29"},
      {R"({"boyut":"12"})", "invalid type: string \"12\", expected u64 at line 1 column 13"},
      // Beyond a double, also where any value is allowed.
      {R"({"notlar":1e400})", "number out of range at line 1 column 15"},
      {R"({"kabuk":[-1e400]})", "number out of range at line 1 column 16"},
      {R"({"boyut":[1]})", "invalid type: sequence, expected u64 at line 1 column 9"},
      {R"({"boyut":true})", "invalid type: boolean `true`, expected u64 at line 1 column 13"},
      // Texts.
      {R"({"surum":5})", "invalid type: integer `5`, expected a string at line 1 column 10"},
      {R"({"surum":null})", "invalid type: null, expected a string at line 1 column 13"},
      {R"({"imza":{}})", "invalid type: map, expected a string at line 1 column 8"},
      {"{\n  \"surum\": 1\n}", "invalid type: integer `1`, expected a string at line 2 column 12"},
      // Array form: four to twelve elements.
      {R"(["1","h",5])",
       "invalid length 3, expected struct Surum with 12 elements at line 1 column 11"},
      {R"([])", "invalid length 0, expected struct Surum with 12 elements at line 1 column 2"},
      {R"(["1","h",5,"a",null,null,null,null,null,null,null,null,null])",
       "invalid length 13, expected fewer elements in array at line 1 column 60"},
      {R"(["1","h","5","a"])", "invalid type: string \"5\", expected u64 at line 1 column 12"},
      // Neither object nor array.
      {R"("x")", "invalid type: string \"x\", expected struct Surum at line 1 column 3"},
      {"7", "invalid type: integer `7`, expected struct Surum at line 1 column 1"},
      {"null", "invalid type: null, expected struct Surum at line 1 column 4"},
      // Only white space around the value.
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF[\"1\",\"h\",5,\"a\"]", "expected value at line 1 column 1"},
      {R"(["1","h",5,"a"] {})", "trailing characters at line 1 column 17"},
      {R"(["1","h",5,"a"]x)", "trailing characters at line 1 column 16"},
      {R"({"surum":"1")", "EOF while parsing an object at line 1 column 12"},
      {R"({"surum":"1)", "EOF while parsing a string at line 1 column 11"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(core::read_surum(c.body)), c.error) << c.body;
}

TEST(ReadSurum, TrailingWhiteSpaceIsAccepted) {
  EXPECT_EQ(error_of(core::read_surum(" \t[\"1\",\"h\",5,\"a\"] \r\n\t")), "ok");
}

// The nesting limit bounds the free-form values and the skipped members alike: the manifest
// object is level 1, so 127 more levels are accepted and 128 are not.
TEST(ReadSurum, NestingDeeperThan128IsRefused) {
  // Puts the given number of nested arrays under one key of an otherwise complete manifest, so
  // depth is the only thing that can be refused.
  const auto manifest = [](const char* key, int arrays) {
    return std::string(R"({"surum":"1","sha256":"h","boyut":5,"adres":"a",")") + key +
           "\":" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  // The first key is a declared free-form value, the second an undeclared member that gets
  // skipped; both must count levels alike.
  for (const char* key : {"kabuk", "baska"}) {
    EXPECT_EQ(error_of(core::read_surum(manifest(key, 127))), "ok") << key;
    const std::string too_deep = manifest(key, 128);
    const std::string error = error_of(core::read_surum(too_deep));
    // The error falls on the 128th bracket, which with the manifest object makes level 129. The
    // first bracket has index 56, thus column 57, and the 128th has column 184, which is 56 + 128.
    const std::size_t column = too_deep.find('[') + 128;
    EXPECT_EQ(error, "recursion limit exceeded at line 1 column " + std::to_string(column)) << key;
  }
}

}  // namespace
