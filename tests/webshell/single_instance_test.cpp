// The single-instance claim in one process: the running copy's listener is driven by pumping
// the default GLib main context here, the later copy claims from another thread.
#include "webshell/instance/single_instance.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "patience.h"
#include "temp_dir.h"

namespace webshell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kId = "com.example.single";

// Pumps the main context until `done` holds, for at most qm_test::patience().
template <class Done>
bool pump_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + qm_test::patience();
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A raw client of the running copy's socket: sends `bytes`, closes its side, and gives what
// came back before the copy closed the connection.
std::string send_raw(const fs::path& socket_path, const std::string& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket_path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return "no connection";
  }
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the copy closed on us
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[64];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
  ::close(fd);
  return answer;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  // Becomes the running copy; hand-overs land in `received`.
  std::unique_ptr<InstanceListener> become_first() {
    auto claim = claim_instance(runtime.path(), kId, {{"/first"}, "/"},
                                [this](HandOver h) { received.push_back(std::move(h)); });
    EXPECT_TRUE(claim.ok()) << (claim.ok() ? "" : claim.error());
    if (!claim || !std::holds_alternative<std::unique_ptr<InstanceListener>>(*claim)) return {};
    return std::move(std::get<std::unique_ptr<InstanceListener>>(*claim));
  }

  // A later launch, claimed on another thread while this one pumps the listener.
  base::Result<InstanceClaim> later_launch(const HandOver& launch) {
    auto later = std::async(std::launch::async, [&] {
      return claim_instance(runtime.path(), kId, launch, [](HandOver) {});
    });
    pump_until([&] { return later.wait_for(0s) == std::future_status::ready; });
    return later.get();
  }

  fs::path socket_path() const { return runtime.path() / kId / "instance.sock"; }

  qm_test::TempDir runtime;
  std::vector<HandOver> received;
};

TEST_F(SingleInstanceTest, LaterLaunchHandsItsCommandLineToTheRunningCopy) {
  auto first = become_first();
  ASSERT_TRUE(first);
  EXPECT_EQ(fs::status(runtime.path() / kId).permissions() & fs::perms::all, fs::perms::owner_all);

  const HandOver launch{
      {"/usr/bin/app", "myapp://davet/1", "two words"}, "/home/u/x", "wl-token", "x11-id_TIME42"};
  auto later = later_launch(launch);
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*later));
  ASSERT_TRUE(pump_until([&] { return !received.empty(); }));
  EXPECT_EQ(received, std::vector<HandOver>{launch});
}

TEST_F(SingleInstanceTest, SocketOfADeadCopyDoesNotBlockStart) {
  // A copy that died leaves its socket file bound to nothing (and its lock file unlocked).
  fs::create_directories(runtime.path() / kId);
  fs::permissions(runtime.path() / kId, fs::perms::owner_all);
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path().c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  ASSERT_TRUE(fs::exists(socket_path()));
  std::ofstream(runtime.path() / kId / "instance.lock") << "left over";

  auto first = become_first();
  ASSERT_TRUE(first);
  // And it is a working running copy, not merely a started one.
  auto later = later_launch({{"/app"}, "/"});
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*later));
}

TEST_F(SingleInstanceTest, EndedCopyLeavesNothingBehindForTheNext) {
  become_first().reset();
  EXPECT_FALSE(fs::exists(socket_path()));
  EXPECT_TRUE(become_first());
}

TEST_F(SingleInstanceTest, OversizedOrForeignMessagesAreDroppedWithoutReceipt) {
  auto first = become_first();
  ASSERT_TRUE(first);
  const auto raw = [&](const std::string& bytes) {
    auto answer = std::async(std::launch::async, [&] { return send_raw(socket_path(), bytes); });
    pump_until([&] { return answer.wait_for(0s) == std::future_status::ready; });
    return answer.get();
  };
  const std::string tag = std::string("webshell-hand-over-1") + '\0';
  EXPECT_EQ(raw(tag + "/" + '\0' + std::string(kMaxHandOverBytes, 'x') + '\0'), "");
  EXPECT_EQ(raw(std::string("something-else") + '\0' + "/" + '\0' + "/app" + '\0'), "");
  EXPECT_EQ(raw(tag + "/" + '\0' + "/app"), "");  // last field not ended
  const std::string with_activation = std::string("webshell-hand-over-2") + '\0';
  EXPECT_EQ(raw(with_activation + "/w" + '\0' + "token" + '\0'), "");  // no startup id field
  EXPECT_TRUE(received.empty());
  // The copy still takes a proper hand-over after refusing those, in either form.
  EXPECT_EQ(raw(tag + "/w" + '\0' + "/app" + '\0'), "k");
  EXPECT_EQ(raw(with_activation + "/v" + '\0' + '\0' + "id" + '\0' + "/app" + '\0'), "k");
  ASSERT_TRUE(pump_until([&] { return received.size() == 2; }));
  EXPECT_EQ(received, (std::vector<HandOver>{{{"/app"}, "/w"}, {{"/app"}, "/v", "", "id"}}));
}

// Out of descriptors, a queued connection keeps the listening socket readable: the listener
// must rest instead of waking the loop again at once, and take the connection once it can.
TEST_F(SingleInstanceTest, OutOfDescriptorsTheListenerRestsThenTakesTheConnection) {
  auto first = become_first();
  ASSERT_TRUE(first);
  pump_until([] { return true; });
  for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);  // watching starts

  const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old_limit), 0);
  rlimit low = old_limit;
  low.rlim_cur = static_cast<rlim_t>(client) + 32;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> hogs;
  for (int fd; (fd = ::dup(client)) >= 0;) hogs.push_back(fd);
  ASSERT_EQ(errno, EMFILE);

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket_path().c_str());
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string message =
      std::string("webshell-hand-over-1") + '\0' + "/w" + '\0' + "/app" + '\0';
  ASSERT_EQ(::send(client, message.data(), message.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(message.size()));
  ::shutdown(client, SHUT_WR);

  // The queued connection keeps the socket readable: a spinning listener is dispatched again
  // at every turn of the loop, for ever; a resting one once, and the loop goes idle until its
  // pause ends (a turn that dispatches nothing).
  int dispatches = 0;
  while (dispatches < 1000 && g_main_context_iteration(nullptr, FALSE)) ++dispatches;
  for (int fd : hogs) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &old_limit);
  EXPECT_GE(dispatches, 1) << "the listener never saw the connection";
  EXPECT_LT(dispatches, 40);
  EXPECT_TRUE(received.empty());

  ASSERT_TRUE(pump_until([&] { return !received.empty(); }));
  EXPECT_EQ(received, (std::vector<HandOver>{{{"/app"}, "/w"}}));
  char receipt = 0;
  EXPECT_EQ(::recv(client, &receipt, 1, 0), 1);
  EXPECT_EQ(receipt, 'k');
  ::close(client);
}

TEST_F(SingleInstanceTest, RefusesAFolderOthersCanEnter) {
  fs::create_directories(runtime.path() / kId);
  fs::permissions(runtime.path() / kId, fs::perms::owner_all | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_exec);
  auto claim = claim_instance(runtime.path(), kId, {{"/app"}, "/"}, [](HandOver) {});
  ASSERT_FALSE(claim.ok());
  EXPECT_NE(claim.error().find("is not a private folder"), std::string::npos) << claim.error();
  for (const char* identifier : {"", "..", "a/b"}) {
    EXPECT_FALSE(claim_instance(runtime.path(), identifier, {{"/app"}, "/"}, [](HandOver) {}).ok())
        << identifier;
  }
}

}  // namespace
}  // namespace webshell
