// Argument takers and the one-shot responder.
#include "webshell/bridge/request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace webshell {
namespace {

// Builds just enough of a request for the argument takers: a command name, which the error texts
// quote, and a payload that is either JSON or raw bytes. Window label and responder stay at their
// defaults.
Request call(std::string name, std::variant<nlohmann::json, RawBody> payload) {
  Request request;
  request.name = std::move(name);
  request.payload = std::move(payload);
  return request;
}

// One row for take_string: the arguments of the call and the exact error text, or nullptr when the
// value must come through.
struct TakeCase {
  const char* label;
  nlohmann::json args;
  const char* want_error;  // nullptr: the value is taken
};

TEST(TakeString, TextsOfEachFailure) {
  // A missing key and a wrong type give different texts, and a null value counts as a wrong type,
  // not as missing. Scalars other than null are quoted in the text, such as integer `5`, while
  // arrays and objects are named only as sequence and map.
  const TakeCase cases[] = {
      {"present", {{"anahtar", "x"}}, nullptr},
      {"extra members ignored", {{"anahtar", "x"}, {"other", 1}}, nullptr},
      {"missing", nlohmann::json::object(),
       "invalid args `anahtar` for command `kasa_oku`: command kasa_oku missing required key "
       "anahtar"},
      {"no arguments at all", nullptr,
       "invalid args `anahtar` for command `kasa_oku`: command kasa_oku missing required key "
       "anahtar"},
      {"integer",
       {{"anahtar", 5}},
       "invalid args `anahtar` for command `kasa_oku`: invalid type: integer `5`, expected a "
       "string"},
      {"float",
       {{"anahtar", 1.5}},
       "invalid args `anahtar` for command `kasa_oku`: invalid type: floating point `1.5`, "
       "expected a string"},
      {"null",
       {{"anahtar", nullptr}},
       "invalid args `anahtar` for command `kasa_oku`: invalid type: null, expected a string"},
      {"boolean",
       {{"anahtar", true}},
       "invalid args `anahtar` for command `kasa_oku`: invalid type: boolean `true`, expected a "
       "string"},
      {"array",
       {{"anahtar", {1, 2}}},
       "invalid args `anahtar` for command `kasa_oku`: invalid type: sequence, expected a string"},
      {"object",
       {{"anahtar", {{"a", 1}}}},
       "invalid args `anahtar` for command `kasa_oku`: invalid type: map, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto taken = take_string(call("kasa_oku", c.args), "anahtar");
    if (c.want_error) {
      ASSERT_FALSE(taken.ok());
      EXPECT_EQ(taken.error(), c.want_error);
    } else {
      ASSERT_TRUE(taken.ok()) << taken.error();
      // Each row without an error passes "x", so one comparison serves them all.
      EXPECT_EQ(*taken, "x");
    }
  }
}

TEST(TakeBool, TextGivenWhereBooleanExpected) {
  const auto taken =
      take_bool(call("gpu_tercihi_ayarla", nlohmann::json{{"acik", "true"}}), "acik");
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error(),
            "invalid args `acik` for command `gpu_tercihi_ayarla`: invalid type: string \"true\", "
            "expected a boolean");
  // The value is false on purpose: it shows that a successful take and the boolean it carries are
  // separate things, checked one after the other.
  const auto ok = take_bool(call("gpu_tercihi_ayarla", nlohmann::json{{"acik", false}}), "acik");
  ASSERT_TRUE(ok.ok());
  EXPECT_FALSE(*ok);
}

TEST(TakeArguments, RawBodyWhereKeyExpected) {
  // A byte payload has no keys to look up, so both takers answer with the same text, whatever type
  // they were asked for. The entry that comes with the bytes is not searched for the key either.
  const auto request = call("kasa_yaz", RawBody{{1, 2, 3}, {{"qm-tur", "resim"}}});
  const char* want =
      "invalid args `anahtar` for command `kasa_yaz`: command kasa_yaz expected a value for key "
      "anahtar but the IPC call used a bytes payload";
  EXPECT_EQ(take_string(request, "anahtar").error(), want);
  EXPECT_EQ(take_value(request, "anahtar").error(), want);
}

TEST(TakeArguments, ValueTakesAnyJson) {
  const nlohmann::json record = {{"details", "x"}, {"party", {1, 2}}};
  const auto taken = take_value(call("discord_durum", nlohmann::json{{"durum", record}}), "durum");
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(*taken, record);
}

TEST(TakeWindow, LabelOrFixedText) {
  // No label is set at first, so the taker fails with the fixed text; setting one on the same
  // request makes it succeed.
  auto request = call("ekran_goruntusu", nlohmann::json::object());
  EXPECT_EQ(take_window(request).error(), kNotAWindowText);
  request.window_label = "oyun";
  EXPECT_EQ(*take_window(request), "oyun");
}

TEST(Responder, OnlyTheFirstAnswerOfAllCopiesGoesOut) {
  std::vector<Answer> answers;
  Responder responder([&](Answer a) { answers.push_back(std::move(a)); });
  // The copy shares its answered state with the original: after the copy rejects with "first", the
  // original's resolve(1) and the copy's second reject are both dropped, and the original reports
  // itself answered too.
  const Responder copy = responder;
  EXPECT_FALSE(copy.answered());
  copy.reject("first");
  responder.resolve(1);
  copy.reject("third");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_EQ(answers[0].value, "first");
  EXPECT_TRUE(responder.answered());
}

TEST(Responder, RacingThreadsDeliverOnce) {
  // Atomic because the callback runs on whichever thread answers first, and a second delivery
  // would have to be counted correctly to show up.
  std::atomic<int> delivered{0};
  Responder responder([&](Answer) { ++delivered; });
  std::vector<std::thread> threads;
  // Each thread owns a copy of the responder, so the single delivery has to come from the state
  // the copies share.
  for (int i = 0; i < 8; ++i) threads.emplace_back([responder, i] { responder.resolve(i); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(delivered.load(), 1);
}

}  // namespace
}  // namespace webshell
