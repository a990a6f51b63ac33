// Discord presence against a fake Discord client on a Unix socket in a folder of the test's
// own, with a clock the test moves, so that the 30-second rule is tested without waiting.
#include "app/desktop/presence_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

#include "app/desktop/presence_activity.h"
#include "app/fake_discord.h"
#include "support/patience.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using qm_test::FakeDiscord;
using std::chrono::seconds;

// Builds the request through the program's own reader, so a test can only pass on what that reader
// accepts. A refused record throws, which fails the test at this point with the reader's message.
// The "uygulama" argument is written last and replaces one already in the extra fields.
app::DiscordDurum request_for(const std::string& uygulama, json extra = json::object()) {
  extra["uygulama"] = uygulama;
  auto record = app::read_discord_durum(extra);
  if (!record) throw std::runtime_error(record.error());
  return std::move(record).value();
}

// The service is declared last because its settings hold functions that capture the fixture and
// read the folder, the clock and the failure flag. In this order those members exist before the
// service is built and outlive it.
class PresenceTest : public ::testing::Test {
 protected:
  PresenceTest() : service_(settings()) {}

  // Each answer and write of the stand-in must come in time however busy the machine: the
  // limit is the tests' patience, unless a case waits for it to pass.
  app::PresenceSettings settings(std::chrono::milliseconds io_timeout = qm_test::patience()) {
    app::PresenceSettings settings;
    // The service gets its time only from here. Both values are atomic because one test calls the
    // service from several threads. With the flag set, the call throws, which stands for a failure
    // in the middle of an update.
    settings.now = [this] {
      if (clock_fails_) throw std::runtime_error("clock failed");
      return std::chrono::steady_clock::time_point(seconds(clock_.load()));
    };
    // The temporary folder takes the place of the runtime folder, so a Discord that really runs on
    // the machine is never found through these paths.
    settings.sockets = [this] { return app::presence_socket_paths(dir_.path().string(), ""); };
    settings.io_timeout = io_timeout;
    return settings;
  }

  std::filesystem::path socket(const std::string& name = "discord-ipc-0") const {
    return dir_.path() / name;
  }
  // Sets the clock to an absolute second and does not add to it. The clock starts at 1000, so
  // at(1029) means 29 seconds after a first attempt made at the start.
  void at(long second) { clock_ = second; }

  qm_test::TempDir dir_;
  std::atomic<long> clock_{1000};
  std::atomic<bool> clock_fails_{false};
  app::PresenceService service_;
};

// The SET_ACTIVITY command of a frame, with its nonce checked and taken out.
json set_activity_of(const FakeDiscord::Frame& frame) {
  EXPECT_EQ(frame.opcode, 1u);
  json body = frame.body();
  // Sent compact, keys in byte order.
  EXPECT_EQ(frame.payload, body.dump());
  // The fixed 4 and the choice of 8, 9, a or b are the version and variant digits of a random
  // UUID.
  static const std::regex uuid_v4(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(body.value("nonce", std::string()), uuid_v4)) << frame.payload;
  // The nonce differs in each command, so it has to go before the rest can be compared as a whole.
  body.erase("nonce");
  return body;
}

// The service runs inside the test process, so the expected pid is the test's own. A null activity
// gives the command that clears the presence.
json command_with(json activity) {
  return {{"cmd", "SET_ACTIVITY"},
          {"args", {{"pid", static_cast<std::int64_t>(::getpid())}, {"activity", activity}}}};
}

TEST(PresenceSocketPaths, BaseFolderIsTheFirstSetOfRuntimeDirAndTmpDir) {
  struct Case {
    const char* runtime_dir;
    const char* tmp_dir;
    const char* first;
  };
  const Case cases[] = {
      {"/run/user/1000", "/var/tmp", "/run/user/1000/discord-ipc-0"},
      {"", "/var/tmp", "/var/tmp/discord-ipc-0"},
      {"", "", "/tmp/discord-ipc-0"},
  };
  for (const auto& c : cases) {
    const auto paths = app::presence_socket_paths(c.runtime_dir, c.tmp_dir);
    // Ten socket numbers in each of three folders make 30 paths.
    ASSERT_EQ(paths.size(), 30u);
    EXPECT_EQ(paths.front(), c.first);
  }
  const auto paths = app::presence_socket_paths("/r", "");
  // The second path still has number 0 but lies in the next folder: all three folders are tried
  // for one number before the next number begins.
  EXPECT_EQ(paths[1], "/r/app/com.discordapp.Discord/discord-ipc-0");
  EXPECT_EQ(paths.back(), "/r/snap.discord/discord-ipc-9");
}

TEST(PresenceFrame, LittleEndianOpcodeAndLengthThenCompactSortedJson) {
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes, where a plain C string would end at the first. The opcode 2
  // and the length 2 of "{}" each take four bytes, lowest byte first.
  EXPECT_EQ(app::encode_presence_frame(app::PresenceOpcode::close, json::object()),
            "\x02\0\0\0\x02\0\0\0{}"s);
  const std::string long_text(300, 'x');
  // A length above 255 shows the byte order: 14 characters before the text, 300 in it and 8 after
  // it make 322, which is 0x142, sent as 42 01 00 00.
  EXPECT_EQ(app::encode_presence_frame(app::PresenceOpcode::handshake,
                                       {{"v", 1}, {"client_id", long_text}}),
            "\0\0\0\0\x42\x01\0\0"s + R"({"client_id":")" + long_text + R"(","v":1})");
}

TEST(PresenceFrame, ReplyHeaderCapsTheLengthAndThePayloadMustBeJson) {
  using namespace std::string_literals;
  // The limit itself is still accepted. The next header announces one byte more and is refused,
  // and the one after it has seven bytes where eight are needed.
  const auto header = app::decode_presence_header("\x01\0\0\0\0\0\x10\0"s);  // 1 MiB
  ASSERT_TRUE(header.ok());
  EXPECT_EQ(header->opcode, 1u);
  EXPECT_EQ(header->length, 1u << 20);
  EXPECT_EQ(app::decode_presence_header("\x01\0\0\0\x01\0\x10\0"s).error(),
            "discord yaniti cok buyuk");
  EXPECT_EQ(app::decode_presence_header("\x01\0\0\0\0\0\0"s).error(), "discord yaniti eksik");

  EXPECT_TRUE(app::check_presence_payload(R"({"evt":"READY"})").ok());
  // In turn: nothing at all, an object cut short, a byte that is not valid UTF-8, and a complete
  // object with text after it.
  for (const std::string& bad : {""s, "{"s, "{\"a\":\"\xff\"}"s, "{} x"s}) {
    EXPECT_EQ(app::check_presence_payload(bad).error(), "discord yaniti JSON degil") << bad;
  }
}

TEST_F(PresenceTest, FirstUpdateConnectsAndLaterOnesReuseTheConnection) {
  FakeDiscord discord(socket());
  EXPECT_TRUE(service_.update_presence(request_for("111", {{"ayrinti", "Yörünge"}})));
  // Only 10 seconds after the connection was made: the 30-second rule limits attempts to connect,
  // not updates on an open connection.
  at(1010);
  EXPECT_TRUE(service_.update_presence(request_for("111", {{"durum", "Savaşta"}})));

  // The first update sends two frames, the handshake and its activity, and the second sends one.
  const auto frames = discord.wait_frames(3);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].opcode, 0u);
  EXPECT_EQ(frames[0].payload, R"({"client_id":"111","v":1})");
  EXPECT_EQ(set_activity_of(frames[1]),
            command_with({{"details", "Yörünge"}, {"assets", json::object()}}));
  EXPECT_EQ(set_activity_of(frames[2]),
            command_with({{"state", "Savaşta"}, {"assets", json::object()}}));
  EXPECT_NE(frames[1].body()["nonce"], frames[2].body()["nonce"]);
  EXPECT_EQ(discord.connections(), 1);
}

TEST_F(PresenceTest, FullRequestReachesDiscordAsOneActivity) {
  FakeDiscord discord(socket());
  // The buttons use json::array explicitly, because a braced list of pairs that begin with a
  // string would become an object. The negative start time must arrive unchanged.
  const json full = {
      {"ayrinti", "d"},
      {"durum", "s"},
      {"buyuk_gorsel", "lg"},
      {"buyuk_metin", "lt"},
      {"kucuk_gorsel", "sg"},
      {"kucuk_metin", "st"},
      {"baslangic", -7},
      {"grup", {5, 2}},
      {"dugmeler", json::array({json::array({"Katil", "https://quillmarrow.example/davet"})})}};
  ASSERT_TRUE(service_.update_presence(request_for("111", full)));
  const auto frames = discord.wait_frames(2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(set_activity_of(frames[1]),
            command_with({{"details", "d"},
                          {"state", "s"},
                          {"timestamps", {{"start", -7}}},
                          {"assets",
                           {{"large_image", "lg"},
                            {"large_text", "lt"},
                            {"small_image", "sg"},
                            {"small_text", "st"}}},
                          {"party", {{"id", "qm-grup"}, {"size", {5, 2}}}},
                          {"buttons",
                           {{{"label", "Katil"}, {"url", "https://quillmarrow.example/davet"}}}}}));
}

TEST_F(PresenceTest, SocketsAreSearchedInOrderInTheFolderAndItsAppSubfolders) {
  const char* places[] = {"discord-ipc-1", "discord-ipc-9",
                          "app/com.discordapp.Discord/discord-ipc-0", "snap.discord/discord-ipc-4"};
  for (const char* place : places) {
    // Each place gets a new service, since one that had already connected would keep its
    // connection and not search again.
    app::PresenceService service(settings());
    // A plain file where the first socket would be is passed over.
    std::ofstream(socket("discord-ipc-0")) << "not a socket";
    FakeDiscord discord(socket(place));
    EXPECT_TRUE(service.update_presence(request_for("111"))) << place;
    EXPECT_EQ(discord.connections(), 1) << place;
    std::filesystem::remove(socket("discord-ipc-0"));
  }
}

TEST_F(PresenceTest, WithoutDiscordAttemptsAreThirtySecondsApart) {
  // No socket exists yet, and this failure at 1000 still counts as an attempt. At 1029 a client is
  // there, but the call returns false without connecting; at 1030 the full 30 seconds are over.
  EXPECT_FALSE(service_.update_presence(request_for("111")));
  FakeDiscord discord(socket());
  at(1029);
  EXPECT_FALSE(service_.update_presence(request_for("111")));
  EXPECT_EQ(discord.connections(), 0);
  at(1030);
  EXPECT_TRUE(service_.update_presence(request_for("111")));
  EXPECT_EQ(discord.connections(), 1);
}

TEST_F(PresenceTest, AnotherApplicationClosesTheConnectionAndWaitsForItsTurn) {
  FakeDiscord discord(socket());
  ASSERT_TRUE(service_.update_presence(request_for("111")));
  at(1010);
  // The handshake names the application, so another one needs a new connection. The old one is
  // closed at once, although the new one may not be tried before 1030, 30 seconds after the
  // attempt at 1000.
  EXPECT_FALSE(service_.update_presence(request_for("222")));
  // Once the fake has seen the end of the connection, the close frame sent before it has arrived
  // too, so the frames can be read without a further wait.
  ASSERT_TRUE(discord.wait_hang_ups(1));
  const auto frames = discord.frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[2].opcode, 2u);
  EXPECT_EQ(frames[2].payload, "{}");
  EXPECT_EQ(discord.connections(), 1);

  at(1030);
  EXPECT_TRUE(service_.update_presence(request_for("222")));
  const auto after = discord.wait_frames(5);
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(after[3].payload, R"({"client_id":"222","v":1})");
  EXPECT_EQ(after[3].connection, 2);
}

TEST_F(PresenceTest, DiscordGoneFailsTheNextUpdateAndReconnectsByTheLastAttempt) {
  FakeDiscord discord(socket());
  ASSERT_TRUE(service_.update_presence(request_for("111")));
  discord.drop_connections();
  // Without this wait the next write could come before the fake has closed its end, and succeed.
  ASSERT_TRUE(discord.wait_hang_ups(1));

  // 40 seconds after the last attempt a reconnection would be allowed, yet the call that meets the
  // broken connection only reports the failure and leaves reconnecting to the next one.
  at(1040);
  EXPECT_FALSE(service_.update_presence(request_for("111")));  // the write fails
  // The last attempt was at 1000, so the reconnection need not wait 30 s from this failure.
  at(1041);
  EXPECT_TRUE(service_.update_presence(request_for("111")));
  EXPECT_EQ(discord.connections(), 2);
}

TEST_F(PresenceTest, ClearSendsANullActivityOnlyWhenConnectedAndKeepsTheConnection) {
  FakeDiscord discord(socket());
  service_.clear_presence();  // disconnected: nothing sent, no attempt counted
  EXPECT_EQ(discord.connections(), 0);
  ASSERT_TRUE(service_.update_presence(request_for("111")));
  service_.clear_presence();
  auto frames = discord.wait_frames(3);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(set_activity_of(frames[2]), command_with(nullptr));

  discord.drop_connections();
  ASSERT_TRUE(discord.wait_hang_ups(1));
  service_.clear_presence();  // fails to write, and keeps the broken connection
  at(1100);
  // This update finds the connection that the failed clear left in place, and fails on it. The
  // next call connects within the same second, because the last attempt was at 1000.
  EXPECT_FALSE(service_.update_presence(request_for("111")));
  EXPECT_EQ(discord.connections(), 1);
  EXPECT_TRUE(service_.update_presence(request_for("111")));
  EXPECT_EQ(discord.connections(), 2);
}

TEST_F(PresenceTest, FailedHandshakeClosesTheSocketAndCountsAsAnAttempt) {
  const std::pair<FakeDiscord::Reply, const char*> replies[] = {
      {FakeDiscord::Reply::none, "no answer"},
      {FakeDiscord::Reply::not_json, "not JSON"},
      {FakeDiscord::Reply::not_utf8, "not UTF-8"},
      {FakeDiscord::Reply::hang_up, "hung up"},
  };
  for (const auto& [reply, label] : replies) {
    // A short limit: "no answer" ends with it; the others fail anyway, before it or with it.
    app::PresenceService service(settings(std::chrono::milliseconds(300)));
    FakeDiscord discord(socket(), reply);
    EXPECT_FALSE(service.update_presence(request_for("111"))) << label;
    EXPECT_TRUE(discord.wait_hang_ups(1)) << label;
    // In the first round the clock goes from 1000 to 1029 and then to 1030. The second call comes
    // 29 seconds after the failed handshake, so it is refused without connecting and the count
    // stays at 1.
    at(clock_ + 29);
    EXPECT_FALSE(service.update_presence(request_for("111"))) << label;
    EXPECT_EQ(discord.connections(), 1) << label;
    at(clock_ + 1);
  }
}

TEST_F(PresenceTest, ConcurrentUpdatesShareOneConnectionAndNeverInterleaveFrames) {
  FakeDiscord discord(socket());
  constexpr int calls = 8;
  std::atomic<int> sent{0};
  std::vector<std::thread> threads;
  const std::string long_text(20000, 'y');  // larger than one socket write may take at once
  for (int i = 0; i < calls; ++i) {
    threads.emplace_back([&, i] {
      if (service_.update_presence(
              request_for("111", {{"ayrinti", long_text + std::to_string(i)}})))
        ++sent;
    });
  }
  for (auto& thread : threads) thread.join();
  // Every call must succeed at the same clock second: a thread that arrives while another connects
  // has to end up using that connection, not be turned away by the 30-second rule.
  EXPECT_EQ(sent, calls);
  const auto frames = discord.wait_frames(1 + calls);
  ASSERT_EQ(frames.size(), 1u + calls);
  // Frame 0 is the handshake. If the bytes of two updates were mixed, the payload would no longer
  // parse or match its own compact form.
  for (std::size_t i = 1; i < frames.size(); ++i) {
    EXPECT_EQ(set_activity_of(frames[i])["cmd"], "SET_ACTIVITY");
  }
  EXPECT_EQ(discord.connections(), 1);
}

TEST_F(PresenceTest, AnswersThatAreNeverUsedDoNotFillTheSocket) {
  // The fake answers every frame at length and, as a peer whose writes block, stops reading
  // while its answer waits. Unread answers fill the socket within a few updates; the fake then
  // stops reading, the long updates fill its side too, and the next write runs into its limit.
  FakeDiscord discord(socket(), FakeDiscord::Reply::chatty);
  constexpr int updates = 120;
  const std::string long_text(20000, 'y');
  int sent = 0;
  for (int i = 0; i < updates; ++i) {
    if (service_.update_presence(request_for("111", {{"ayrinti", long_text + std::to_string(i)}})))
      ++sent;
    // Clears at 39, 79 and 119 send frames that are answered too, so answers to clears must not
    // pile up either.
    if (i % 40 == 39) service_.clear_presence();
  }
  EXPECT_EQ(sent, updates);
  EXPECT_EQ(discord.connections(), 1);
  // Up to 124 frames are sent: the handshake, 120 updates and 3 clears. The count is taken without
  // waiting, so 61 is enough and frames still on their way do not fail the test.
  EXPECT_GE(discord.frames().size(), 1u + updates / 2);  // the fake read on all along
}

TEST_F(PresenceTest, AFailedHolderLeavesThePresenceOffForGood) {
  FakeDiscord discord(socket());
  clock_fails_ = true;
  EXPECT_THROW(service_.update_presence(request_for("111")), std::runtime_error);
  clock_fails_ = false;
  // The clock works again and is 1000 seconds further on, so the 30-second rule cannot be the
  // reason for the refusal. After the exception, updates return false and a clear does nothing,
  // without a connection being tried.
  at(2000);
  EXPECT_FALSE(service_.update_presence(request_for("111")));
  service_.clear_presence();
  EXPECT_EQ(discord.connections(), 0);
}

}  // namespace
