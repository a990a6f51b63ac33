// The presence request as the page sends it, the activity composed from it, and the two
// commands through the dispatcher with the program's table and process-wide presence.
#include "app/desktop/discord_commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>

#include "app/startup/dispatch_command.h"
#include "app/fake_discord.h"
#include "app/desktop/presence_activity.h"
#include "support/block_on.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;

TEST(DiscordDurumArgument, ReaderErrorsRejectWithTheArgumentErrorAndReachNoDiscord) {
  struct Case {
    const char* durum;
    const char* error;
  };
  // The numeric cases lie one past the largest value: 9223372036854775808 for i64 and 2147483648
  // for i32. The array form takes nine or ten elements, so eight and eleven fail. A button must be
  // a pair in an array; an object with named fields is refused.
  const Case cases[] = {
      {R"({})", "missing field `uygulama`"},
      {R"({"Uygulama":"1"})", "missing field `uygulama`"},
      {R"({"uygulama":null})", "invalid type: null, expected a string"},
      // Keys in byte order: the wrong `durum` is met before the missing `uygulama`.
      {R"({"durum":5})", "invalid type: integer `5`, expected a string"},
      {R"({"uygulama":"1","dugmeler":null})", "invalid type: null, expected a sequence"},
      {R"({"uygulama":"1","baslangic":1.0})", "invalid type: floating point `1.0`, expected i64"},
      {R"({"uygulama":"1","baslangic":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"uygulama":"1","grup":[3]})", "invalid length 1, expected an array of length 2"},
      {R"({"uygulama":"1","grup":[1,2,3]})", "invalid length 3, expected fewer elements in array"},
      {R"({"uygulama":"1","grup":[1,2147483648]})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"uygulama":"1","dugmeler":[{"label":"a","url":"https://a"}]})",
       "invalid type: map, expected a tuple of size 2"},
      {R"(["1",null,null,null,null,null,null,null])",
       "invalid length 8, expected struct DiscordDurum with 10 elements"},
      {R"(["1",null,null,null,null,null,null,null,null,[],null])",
       "invalid length 11, expected fewer elements in array"},
      // The eighth element is `baslangic`.
      {R"(["1",null,null,null,null,null,null,"x",null])",
       "invalid type: string \"x\", expected i64"},
      {R"("x")", "invalid type: string \"x\", expected struct DiscordDurum"},
      {"5", "invalid type: integer `5`, expected struct DiscordDurum"},
      {"true", "invalid type: boolean `true`, expected struct DiscordDurum"},
      {"null", "invalid type: null, expected struct DiscordDurum"},
  };
  // The fake stands at the path the settings point to, so the zero at the end means that the
  // service did not try to connect, not that it had nowhere to go. The directory is declared first
  // and destroyed last, because the socket callback refers to it.
  qm_test::TempDir dir;
  qm_test::FakeDiscord discord(dir.path() / "discord-ipc-0");
  app::PresenceSettings settings;
  settings.sockets = [&] { return app::presence_socket_paths(dir.path().string(), ""); };
  app::PresenceService service(settings);
  for (const auto& c : cases) {
    const auto answer = qm_test::block_on(app::discord_durum(service, json::parse(c.durum)));
    ASSERT_FALSE(answer.ok()) << c.durum;
    EXPECT_EQ(answer.error(),
              std::string("invalid args `durum` for command `discord_durum`: ") + c.error)
        << c.durum;
  }
  EXPECT_EQ(discord.connections(), 0);
}

TEST(DiscordDurumArgument, BothFormsFillTheFieldsInDeclarationOrder) {
  // Null counts as absent for an optional text such as `ayrinti`, while `uygulama` and `dugmeler`
  // reject it above. An empty `uygulama` is accepted: the reader asks for a string, not for
  // content.
  const auto smallest = app::read_discord_durum(json::parse(R"({"uygulama":"","ayrinti":null})"));
  ASSERT_TRUE(smallest.ok()) << smallest.error();
  EXPECT_EQ(smallest->uygulama, "");
  EXPECT_FALSE(smallest->ayrinti || smallest->durum || smallest->buyuk_gorsel ||
               smallest->buyuk_metin || smallest->kucuk_gorsel || smallest->kucuk_metin ||
               smallest->baslangic || smallest->grup);
  EXPECT_TRUE(smallest->dugmeler.empty());

  // The position alone decides the field, so the texts all differ and a swapped pair would show.
  // The numbers are the lowest i64 and the highest i32, both still accepted. The tenth element is
  // left out and gives an empty button list.
  const auto nine = app::read_discord_durum(
      json::parse(R"(["9","a","b","c","d","e","f",-9223372036854775808,[-1,2147483647]])"));
  ASSERT_TRUE(nine.ok()) << nine.error();
  EXPECT_EQ(nine->uygulama, "9");
  EXPECT_EQ(nine->ayrinti, "a");
  EXPECT_EQ(nine->durum, "b");
  EXPECT_EQ(nine->buyuk_gorsel, "c");
  EXPECT_EQ(nine->buyuk_metin, "d");
  EXPECT_EQ(nine->kucuk_gorsel, "e");
  EXPECT_EQ(nine->kucuk_metin, "f");
  EXPECT_EQ(nine->baslangic, INT64_MIN);
  EXPECT_EQ(nine->grup, (app::PartySize{-1, 2147483647}));
  EXPECT_TRUE(nine->dugmeler.empty());

  // Here the optional fields are null by position and only the tenth element is filled, with each
  // button given as label and address.
  const auto ten = app::read_discord_durum(
      json::parse(R"(["9",null,null,null,null,null,null,null,null,[["A","https://a"]]])"));
  ASSERT_TRUE(ten.ok()) << ten.error();
  EXPECT_EQ(ten->dugmeler, (std::vector<app::PresenceButton>{{"A", "https://a"}}));
}

TEST(PresenceButtons, KeepsTheFirstTwoWithALabelAndASecureLink) {
  using Buttons = std::vector<app::PresenceButton>;
  struct Case {
    const char* label;
    Buttons given;
    Buttons kept;
  };
  const Case cases[] = {
      {"three valid",
       {{"a", "https://a"}, {"b", "https://b"}, {"c", "https://c"}},
       {{"a", "https://a"}, {"b", "https://b"}}},
      {"only the third valid",
       {{"", "https://a"}, {"b", "http://b"}, {"c", "https://c"}},
       {{"c", "https://c"}}},
      {"dropped ones do not use up the limit",
       {{"", "https://a"}, {"b", "https://b"}, {"c", "HTTPS://c"}, {"d", "https://d"}},
       {{"b", "https://b"}, {"d", "https://d"}}},
      {"blank label and bare scheme pass", {{" ", "https://"}}, {{" ", "https://"}}},
      {"scheme cut short", {{"a", "https:/"}, {"b", " https://b"}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(app::presence_buttons(c.given), c.kept) << c.label;
}

// The one button has no label and is dropped, and the activity then has no button entry at all
// instead of an empty list. `assets` stays even when empty. `uygulama` is not part of the
// activity; it travels in the first frame as `client_id`.
TEST(PresenceActivity, OnlyAssetsWhenNothingElseIsGiven) {
  app::DiscordDurum request;
  request.uygulama = "1";
  request.dugmeler = {{"", "https://a"}};
  EXPECT_EQ(app::presence_activity(request), json({{"assets", json::object()}}));
}

// The program's table, on the process's presence, which looks for Discord in
// $XDG_RUNTIME_DIR.
class ProgramPresence : public ::testing::Test {
 protected:
  // The responder refers to this object's promise, so the object must live until the answer has
  // come; `dispatch` ensures that by waiting for it. The future may be taken after the answer was
  // set, because the promise keeps the value.
  struct Call {
    std::promise<webshell::Answer> answer;
    webshell::Answer dispatch(const char* name, json args) {
      webshell::Request request{
          name, std::move(args), "oyun", {}, webshell::Responder([this](webshell::Answer a) {
            answer.set_value(std::move(a));
          })};
      EXPECT_TRUE(app::dispatch_command(request)) << name;
      return answer.get_future().get();
    }
  };

  static webshell::Answer call(const char* name, json args) {
    // A promise can be fulfilled only once, so each call gets a new one.
    Call c;
    return c.dispatch(name, std::move(args));
  }
};

TEST_F(ProgramPresence, CommandsSetAndClearThroughTheDispatcher) {
  // The directory is put in place before the first dispatch, so the process-wide presence finds
  // the fake socket here and not a running Discord.
  qm_test::TempDir runtime_dir;
  ::setenv("XDG_RUNTIME_DIR", runtime_dir.path().c_str(), 1);
  qm_test::FakeDiscord discord(runtime_dir.path() / "discord-ipc-0");

  auto rejected = call("discord_durum", {{"durum", "x"}});
  EXPECT_FALSE(rejected.ok);
  EXPECT_EQ(rejected.value, json("invalid args `durum` for command `discord_durum`: invalid type: "
                                 "string \"x\", expected struct DiscordDurum"));

  // Clearing before anything was set succeeds with null and opens no connection. The count below
  // also covers the rejected call before it.
  auto cleared_early = call("discord_temizle", json::object());
  EXPECT_TRUE(cleared_early.ok);
  EXPECT_EQ(cleared_early.value, json(nullptr));
  EXPECT_EQ(discord.connections(), 0);

  // The outer `durum` is the command's argument, the inner one a field of the request, which
  // appears as `state` in the activity below.
  auto set = call("discord_durum", {{"durum", {{"uygulama", "42"}, {"durum", "Limanda"}}}});
  EXPECT_TRUE(set.ok);
  EXPECT_EQ(set.value, json(true));

  auto cleared = call("discord_temizle", json::object());
  EXPECT_TRUE(cleared.ok);
  EXPECT_EQ(cleared.value, json(nullptr));

  // The rejected call and the early clear leave no trace. The other two calls give three frames:
  // the handshake with the application's id, the activity, and a null activity that clears it.
  const auto frames = discord.wait_frames(3);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].payload, R"({"client_id":"42","v":1})");
  EXPECT_EQ(frames[1].body()["args"]["activity"],
            json({{"state", "Limanda"}, {"assets", json::object()}}));
  EXPECT_EQ(frames[2].body()["args"]["activity"], json(nullptr));
}

}  // namespace
