// The record reader's kinds beyond the manifest's, on two fixture records shaped like the
// presence request (read from an already parsed value) and the settings file (read from text).
#include "core/record/json_record.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/list/file_list.h"
#include "core/status_payloads.h"
#include "core/manifest/surum.h"

namespace {

// Covers the field kinds side by side: a required string, optional strings, a 64-bit integer, a
// fixed-size array and a list of pairs. The ten members stand in the order of the layout below,
// which is also their order in the array form.
struct PresenceRequest {
  std::string uygulama;
  std::optional<std::string> ayrinti;
  std::optional<std::string> durum;
  std::optional<std::string> buyuk_gorsel;
  std::optional<std::string> buyuk_metin;
  std::optional<std::string> kucuk_gorsel;
  std::optional<std::string> kucuk_metin;
  std::optional<std::int64_t> baslangic;
  // Null or an absent key leaves this empty, but a present array must hold exactly two numbers
  // that fit 32 bits: [3] and [1,2,3] are both refused, and so is [1,2147483648], one above the
  // largest value.
  std::optional<std::array<std::int32_t, 2>> grup;
  // Not wrapped in an optional, so an absent key gives an empty list while an explicit null is an
  // error. Each entry is an array of exactly two strings; an object such as
  // {"etiket":"a","adres":"b"} is refused.
  std::vector<std::tuple<std::string, std::string>> dugmeler;
};

struct Settings {
  // Three states: true, false, and not set, which is read from null or an absent key and written
  // as null.
  std::optional<bool> acik;
  std::vector<std::string> yazilan;
};

}  // namespace

// A specialization has to be declared in a namespace that encloses core::json, so the unnamed
// namespace is closed before it and reopened after. It must also come before the first read of the
// record, which would otherwise instantiate the general template.
template <>
struct core::json::RecordLayout<PresenceRequest> {
  // The name the error messages quote, as in "expected struct DiscordDurum"; it is independent of
  // the C++ type name.
  static constexpr std::string_view name = "DiscordDurum";
  // Fewest elements the array form accepts. With ten fields, 9 lets only the last one, dugmeler,
  // be left out: eight elements fail with "invalid length 8", nine pass, eleven are too many.
  static constexpr std::size_t array_min = 9;
  // The order here gives each field its position in the array form, so moving an entry changes
  // which element it is read from.
  static constexpr auto fields = std::tuple{
      required("uygulama", &PresenceRequest::uygulama),
      optional("ayrinti", &PresenceRequest::ayrinti),
      optional("durum", &PresenceRequest::durum),
      optional("buyuk_gorsel", &PresenceRequest::buyuk_gorsel),
      optional("buyuk_metin", &PresenceRequest::buyuk_metin),
      optional("kucuk_gorsel", &PresenceRequest::kucuk_gorsel),
      optional("kucuk_metin", &PresenceRequest::kucuk_metin),
      optional("baslangic", &PresenceRequest::baslangic),
      optional("grup", &PresenceRequest::grup),
      defaulted("dugmeler", &PresenceRequest::dugmeler),
  };
};

template <>
struct core::json::RecordLayout<Settings> {
  static constexpr std::string_view name = "Ayar";
  // Only yazilan may be left out of the array form: [false] is accepted, [] fails with "invalid
  // length 0".
  static constexpr std::size_t array_min = 1;
  // The writer follows this order too, so acik comes before yazilan in the written text.
  static constexpr auto fields = std::tuple{
      optional("acik", &Settings::acik),
      defaulted("yazilan", &Settings::yazilan),
  };
};

namespace {

// Folds success and failure into one string, so that a table can hold "ok" or the exact message in
// the same column.
template <class T>
std::string error_of(const base::Result<T>& result) {
  return result.ok() ? "ok" : result.error();
}

// Messages are compared whole. They carry no line and column here, because the reader gets a
// parsed value and not the text.
TEST(ReadParsedRecord, FieldRulesAndTheirMessages) {
  struct Case {
    const char* value;
    const char* error;
  };
  // The accepted integers sit on the lower limits of 64 and 32 bits, the refused ones just above
  // the upper limits. Field names are case-sensitive and unknown keys are skipped whatever they
  // hold, so "Uygulama":5 does no harm beside a proper "uygulama".
  const Case cases[] = {
      {R"({"uygulama":""})", "ok"},
      {R"({"uygulama":"1","ayrinti":null,"baslangic":-9223372036854775808,"grup":[1,-2147483648]})",
       "ok"},
      {R"({"uygulama":"1","Uygulama":5,"Ayrinti":[]})", "ok"},
      {R"({"uygulama":null})", "invalid type: null, expected a string"},
      {R"({"uygulama":"1","dugmeler":null})", "invalid type: null, expected a sequence"},
      {R"({"uygulama":"1","baslangic":1.0})", "invalid type: floating point `1.0`, expected i64"},
      {R"({"uygulama":"1","baslangic":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"uygulama":"1","grup":[3]})", "invalid length 1, expected an array of length 2"},
      {R"({"uygulama":"1","grup":[1,2,3]})", "invalid length 3, expected fewer elements in array"},
      {R"({"uygulama":"1","grup":[1,2147483648]})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"uygulama":"1","grup":{"a":1}})", "invalid type: map, expected an array of length 2"},
      {R"({"uygulama":"1","dugmeler":[{"etiket":"a","adres":"b"}]})",
       "invalid type: map, expected a tuple of size 2"},
      {R"({"uygulama":"1","dugmeler":[["a"]]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"uygulama":"1","dugmeler":[["a","b","c"]]})",
       "invalid length 3, expected fewer elements in array"},
      {R"({"uygulama":"1","dugmeler":[["a",1]]})", "invalid type: integer `1`, expected a string"},
      // Keys are visited in byte order, so a wrong field comes before the missing one.
      {R"({"durum":5})", "invalid type: integer `5`, expected a string"},
      {R"({"uygulama":5,"ayrinti":true})", "invalid type: boolean `true`, expected a string"},
      {R"({})", "missing field `uygulama`"},
      // Array form: nine or ten elements.
      {R"(["1",null,null,null,null,null,null,null,null])", "ok"},
      {R"(["1",null,null,null,null,null,null,null])",
       "invalid length 8, expected struct DiscordDurum with 10 elements"},
      {R"(["1",null,null,null,null,null,null,null,null,[],null])",
       "invalid length 11, expected fewer elements in array"},
      {R"(["1",null,null,null,null,null,null,null,null,null])",
       "invalid type: null, expected a sequence"},
      // Neither object nor array.
      {R"("x")", "invalid type: string \"x\", expected struct DiscordDurum"},
      {"5", "invalid type: integer `5`, expected struct DiscordDurum"},
      {"true", "invalid type: boolean `true`, expected struct DiscordDurum"},
      {"null", "invalid type: null, expected struct DiscordDurum"},
  };
  // The parse throws on malformed text, so each value in the table has to be well-formed JSON;
  // only its shape may be wrong.
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(core::json::read_parsed<PresenceRequest>(nlohmann::json::parse(c.value))),
              c.error)
        << c.value;
  }
}

TEST(ReadParsedRecord, ValuesArriveInTheirFields) {
  // The parsed value already kept the last of a repeated key.
  const auto presence = core::json::read_parsed<PresenceRequest>(nlohmann::json::parse(
      R"({"uygulama":"a","uygulama":"b","grup":[2,4],"baslangic":-5,
          "dugmeler":[["Katil","https://x"]],"kucuk_metin":""})"));
  // Stops the test on failure, since the lines below reach into the record.
  ASSERT_TRUE(presence.ok()) << presence.error();
  EXPECT_EQ(presence->uygulama, "b");
  // Comparing an optional with a plain value holds only if the optional is filled, so no separate
  // has_value check is needed.
  EXPECT_EQ(presence->grup, (std::array<std::int32_t, 2>{2, 4}));
  EXPECT_EQ(presence->baslangic, -5);
  ASSERT_EQ(presence->dugmeler.size(), 1u);
  EXPECT_EQ(std::get<1>(presence->dugmeler[0]), "https://x");
  // An empty string is a value, not an absence: the optional is filled with "".
  EXPECT_EQ(presence->kucuk_metin, "");
  EXPECT_FALSE(presence->ayrinti.has_value());
}

// Reading from text adds the position to each message, counted from 1. For the repeated acik it is
// column 19, the closing quote of the second key; for the null it is column 15, the last letter of
// the word.
TEST(ReadTextRecord, SettingsForms) {
  struct Case {
    const char* text;
    const char* error;
    // This and the count below are compared only when the read succeeds; in the failing rows they
    // are fillers.
    std::optional<bool> acik;
    std::size_t paths;
  };
  const Case cases[] = {
      {"[false]", "ok", false, 0},
      {R"([null,["C:\\a.exe"]])", "ok", std::nullopt, 1},
      {"{}", "ok", std::nullopt, 0},
      {R"({"acik":true,"diger":{"x":[1]}})", "ok", true, 0},
      {"[]", "invalid length 0, expected struct Ayar with 2 elements at line 1 column 2", {}, 0},
      {"[true,[],1]",
       "invalid length 3, expected fewer elements in array at line 1 column 11",
       {},
       0},
      {R"({"acik":true,"acik":true})", "duplicate field `acik` at line 1 column 19", {}, 0},
      {R"({"yazilan":null})", "invalid type: null, expected a sequence at line 1 column 15", {}, 0},
      {R"({"acik":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 14",
       {},
       0},
      {R"({"yazilan":["a\"b\n\u0001"]} x)", "trailing characters at line 1 column 30", {}, 0},
  };
  for (const auto& c : cases) {
    const auto settings = core::json::read_text<Settings>(c.text);
    EXPECT_EQ(error_of(settings), c.error) << c.text;
    // A failed result holds no record to look into, so the values are checked only on success.
    if (settings.ok()) {
      EXPECT_EQ(settings->acik, c.acik) << c.text;
      EXPECT_EQ(settings->yazilan.size(), c.paths) << c.text;
    }
  }
}

TEST(ReadTextRecord, TextMustBeUtf8) {
  // 0xC3 opens a two-byte sequence and 0x28 is not a continuation byte, so the string is not
  // UTF-8. Only the refusal is checked, not its wording.
  EXPECT_NE(error_of(core::json::read_text<Settings>("{\"yazilan\":[\"\xc3\x28\"]}")), "ok");
  const auto settings = core::json::read_text<Settings>("{\"yazilan\":[\"\xc3\xa7\"]}");
  ASSERT_TRUE(settings.ok()) << settings.error();
  // The same lead byte with a proper continuation, 0xA7, is one character and arrives as the same
  // two bytes.
  EXPECT_EQ(settings->yazilan.at(0), "\xc3\xa7");
}

TEST(ReadTextRecord, ErrorsQuoteTheOffendingText) {
  EXPECT_EQ(error_of(core::json::read_text<Settings>(R"({"acik":"a\"b\n\\\u0001"})")),
            R"(invalid type: string "a\"b\n\\\u{1}", expected a boolean at line 1 column 24)");
}

TEST(WriteRecord, CompactInDeclarationOrderWithNoneAsNull) {
  Settings settings;
  settings.yazilan = {"C:\\Program Files\\a.exe", "ç\"\n\x01"};
  EXPECT_EQ(core::json::write(settings),
            R"({"acik":null,"yazilan":["C:\\Program Files\\a.exe","ç\"\n\u0001"]})");
  settings.acik = false;
  // An emptied list is still written, as [], and is neither dropped nor turned into null.
  settings.yazilan.clear();
  EXPECT_EQ(core::json::write(settings), R"({"acik":false,"yazilan":[]})");

  EXPECT_EQ(core::json::write(core::GameStatus{}),
            R"({"hazir":false,"kurulu":false,"yerel_surum":null,"uzak_surum":null,"boyut":0,)"
            R"("kabuk":null,"notlar":null,"yarim":0,"hata":null})");
  EXPECT_EQ(core::json::write(core::ProgressPayload{"indiriliyor", 300, 600, 50}),
            R"({"asama":"indiriliyor","inen":300,"toplam":600,"yuzde":50})");
  // The largest unsigned 64-bit value: it would turn negative if written as signed and would be
  // rounded if it passed through a double.
  EXPECT_EQ(core::json::write(
                core::ProgressPayload{"bitti", 18446744073709551615u, 18446744073709551615u, 100}),
            R"({"asama":"bitti","inen":18446744073709551615,"toplam":18446744073709551615,)"
            R"("yuzde":100})");
}

TEST(WriteRecord, StatusCarriesTheManifestValuesUnchanged) {
  const auto surum = core::read_surum(
      R"({"surum":"2","sha256":"h","boyut":5,"adres":"a","kabuk":{"android":{"en_dusuk":"3"}},)"
      R"("notlar":{"tr":["bir","iki"]}})");
  ASSERT_TRUE(surum.ok()) << surum.error();
  // Only the fields set below differ from the defaults; the expected text shows the nested kabuk
  // and notlar with the shape they had in the manifest.
  core::GameStatus status;
  status.uzak_surum = surum->surum;
  status.boyut = surum->boyut;
  status.kabuk = surum->kabuk;
  status.notlar = surum->notlar;
  status.hata = "https://a: surum alinamadi: x | https://b: surum alinamadi: HTTP 503";
  EXPECT_EQ(core::json::write(status),
            R"({"hazir":false,"kurulu":false,"yerel_surum":null,"uzak_surum":"2","boyut":5,)"
            R"("kabuk":{"android":{"en_dusuk":"3"}},"notlar":{"tr":["bir","iki"]},"yarim":0,)"
            R"("hata":"https://a: surum alinamadi: x | https://b: surum alinamadi: HTTP 503"})");
}

TEST(WriteRecord, WrittenRecordsReadBack) {
  core::Surum surum;
  surum.surum = "1.0";
  surum.sha256 = "AB";
  surum.boyut = 7;
  surum.adres = "/p";
  surum.notlar = nlohmann::json::parse(R"({"en":["x"]})");
  surum.imza = "sig";
  // Compares written text with written text, so the fields left unset above must survive the round
  // trip as well.
  const auto back = core::read_surum(core::json::write(surum));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(core::json::write(*back), core::json::write(surum));

  // Each list entry is written as a three-element array of name, size and hash, not as an object.
  core::Liste list{{{"index.html", 12, std::string(64, 'a')}}};
  EXPECT_EQ(core::json::write(list),
            R"({"dosyalar":[["index.html",12,")" + std::string(64, 'a') + "\"]]}");
}

TEST(ShortestDouble, TheFormsErrorsQuote) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole numbers keep ".0", which tells 1.0 from the integer 1 in a message. Large and small
  // values switch to an exponent without a plus sign. 18446744073709551616.0 is 2^64, cut to the
  // shortest digits that still read back as the same double.
  const Case cases[] = {
      {1.0, "1.0"},         {1.5, "1.5"},     {-2.25, "-2.25"},
      {1000.0, "1000.0"},   {1e300, "1e300"}, {18446744073709551616.0, "1.8446744073709552e19"},
      {0.001, "0.001"},     {1e-7, "1e-7"},   {0.0, "0.0"},
      {1.25e-9, "1.25e-9"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::json::shortest_double(c.value), c.text);
}

}  // namespace
