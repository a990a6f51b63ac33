// The media server over real loopback connections: what it serves, what it refuses, and that a
// client that stops sending or reading never holds it for longer than its limits.
#include "webshell/media/media_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/file_io.h"
#include "patience.h"
#include "temp_dir.h"
#include "webshell/app_state.h"
#include "webshell/navigation_policy.h"
#include "webshell/scheme/open_beneath.h"

namespace webshell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A connection of the test's own: raw bytes, every wait bounded.
class Client {
 public:
  // `small_window`: a small receive buffer, so that a client that does not read stalls the
  // server soon.
  explicit Client(std::uint16_t port, bool small_window = false) {
    // SOCK_CLOEXEC keeps the socket out of programs the test process may start. A copy held there
    // would keep the connection open after this client is done with it.
    fd_ = base::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (small_window) {
      // Set before connect(), because the window a TCP socket offers is settled during the
      // handshake. Linux doubles the value for its own bookkeeping, so 4096 gives a buffer of
      // about 8 KiB.
      int size = 4096;
      ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The result is kept, not asserted, since one test expects the connection to fail. On loopback
    // connect() succeeds as soon as the kernel has queued the connection, before the server
    // accepts it, so connected() does not mean that the server has begun to serve this client.
    connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  bool connected() const { return connected_; }
  void send(std::string_view text) {
    while (!text.empty()) {
      // The server may answer and close before the whole request is sent, as with an oversized
      // head. Without MSG_NOSIGNAL, writing to that closed connection would raise SIGPIPE and end
      // the test process.
      const ssize_t n = ::send(fd_.get(), text.data(), text.size(), MSG_NOSIGNAL);
      // A failed send drops the rest of the text without a report; the test judges by the answer
      // it then reads.
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Everything until the server closes; stops early after `limit` without a byte.
  std::string read_all(std::chrono::milliseconds limit = qm_test::patience()) {
    std::string text;
    char buffer[65536];
    for (;;) {
      pollfd p{fd_.get(), POLLIN, 0};
      // The limit starts afresh with each chunk, so it bounds a silence and not the whole
      // transfer. A slow but steady answer is read to its end.
      if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) {
        timed_out_ = true;
        return text;
      }
      const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
      // Zero is an orderly close and a negative value an error such as a reset. Both count as the
      // server ending the connection: what arrived is returned and timed_out() stays false, which
      // is how the tests tell a cut from a silence.
      if (n <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  bool timed_out() const { return timed_out_; }

 private:
  base::UniqueFd fd_;
  bool connected_ = false;
  bool timed_out_ = false;
};

struct Response {
  int status = 0;
  std::string head;
  std::string body;
  // Each field is found by the line break before it, so the name must match in case and cannot
  // match inside another field's name. For "\r\nAllow: GET, HEAD\r\n" the value starts 4 + 5
  // characters after the match: the line break, the name, then a colon and a space. A missing
  // field gives an empty string, just as an empty one does.
  std::string field(std::string_view name) const {
    const auto at = head.find("\r\n" + std::string(name) + ": ");
    if (at == std::string::npos) return {};
    const auto start = at + 4 + name.size();
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

// Text without a complete head gives status 0, which no test expects, so a cut or missing answer
// fails the status check. In "HTTP/1.1 206 ..." the code is the three characters from offset 9.
Response parse(const std::string& text) {
  Response response;
  const auto end = text.find("\r\n\r\n");
  if (end == std::string::npos || !text.starts_with("HTTP/1.1 ")) return response;
  response.status = std::stoi(text.substr(9, 3));
  // Keeps the line break after the last field, which field() needs to find where that value ends.
  response.head = text.substr(0, end + 2);
  response.body = text.substr(end + 4);
  return response;
}

class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(served() / "music");
    fs::create_directories(dir_.path() / "outside");
    media_.resize(300000);
    // The pattern repeats only every 251 bytes, so a body taken from the wrong offset shows. 1000
    // % 251 is 247: the byte at 1000 is 223, while the byte at 0 is 0.
    for (std::size_t i = 0; i < media_.size(); ++i) media_[i] = static_cast<char>(i * 7 % 251);
    std::ofstream(served() / "music" / "theme.ogg", std::ios::binary) << media_;
    std::ofstream(dir_.path() / "outside" / "secret.txt") << "secret";
    // Link targets are relative to the link's own folder: this one stays inside `music`, while the
    // next climbs through `served` to the folder beside it.
    fs::create_symlink("theme.ogg", served() / "music" / "alias.ogg");
    fs::create_symlink("../../outside/secret.txt", served() / "music" / "out.txt");
    ::mkfifo((served() / "pipe.ogg").c_str(), 0600);
  }

  void start(MediaServerOptions options = {}) {
    const fs::path folder = served();
    // Captured by value, so the callback holds its own copy of the path and does not reach into
    // the fixture.
    options.open = [folder](std::string_view key) {
      while (!key.empty() && key.front() == '/') key.remove_prefix(1);
      // The leading slashes are gone by now, so the key is looked up relative to the folder and
      // not as an absolute path.
      return open_file_beneath(folder, std::string(key));
    };
    options.page_origin = "app://localhost";
    auto started = MediaServer::start(std::move(options));
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    const auto& origin = server_->origin();
    port_ = static_cast<std::uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1)));
    prefix_ = server_->base_url().substr(origin.size());
  }

  // `fields` must end each of its lines with "\r\n", because the break added after it is the empty
  // line that ends the head. Requests with a different Host, or none, are written out by hand in
  // the tests.
  std::string request(std::string_view method, std::string_view path,
                      std::string_view fields = "") const {
    return std::string(method) + " " + std::string(path) +
           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n" + std::string(fields) +
           "\r\n";
  }

  // One connection for each request. The answer counts as complete when the server closes, so a
  // connection left open would cost the full patience.
  Response ask(const std::string& text) const {
    Client client(port_);
    EXPECT_TRUE(client.connected());
    client.send(text);
    return parse(client.read_all());
  }

  fs::path served() const { return dir_.path() / "served"; }

  qm_test::TempDir dir_;
  std::string media_;
  // Declared after `dir_`, so it is destroyed first: the server stops before the folder it serves
  // from goes.
  std::unique_ptr<MediaServer> server_;
  std::uint16_t port_ = 0;
  std::string prefix_;  // "/<secret>/"
};

TEST_F(MediaServerTest, ListensOnLoopbackUnderASecretOfItsOwnEachRun) {
  start();
  EXPECT_TRUE(server_->origin().starts_with("http://127.0.0.1:"));
  EXPECT_EQ(prefix_.size(), 34u);  // "/" + 32 hexadecimal digits + "/"
  EXPECT_TRUE(server_->serves(server_->base_url() + "x.ogg"));
  EXPECT_TRUE(server_->serves(server_->origin()));
  // The appended digit turns a port such as 4711 into 47110. The address still begins with the
  // origin's text, so a plain prefix comparison would wrongly accept it.
  EXPECT_FALSE(server_->serves(server_->origin() + "0/x.ogg"));  // another port
  EXPECT_FALSE(server_->serves("https://127.0.0.1/x"));
  MediaServerOptions second_options;
  second_options.open = [](std::string_view) { return std::optional<AssetFile>(); };
  const auto second = MediaServer::start(std::move(second_options));
  ASSERT_TRUE(second);
  EXPECT_NE((*second)->base_url().substr((*second)->origin().size()), prefix_);
}

TEST_F(MediaServerTest, ServesFilesWholeAndInRanges) {
  start();
  const std::string path = prefix_ + "music/theme.ogg";
  struct Case {
    std::string fields;
    int status;
    std::uint64_t first, length;
  };
  // With 300000 bytes, "-500" means the last 500, from 299500, and "250000-" means the remaining
  // 50000.
  const Case cases[] = {
      {"", 200, 0, media_.size()},
      {"Range: bytes=1000-1999\r\n", 206, 1000, 1000},
      {"Range: bytes=-500\r\n", 206, media_.size() - 500, 500},
      {"Range: bytes=250000-\r\n", 206, 250000, media_.size() - 250000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    const auto response = ask(request("GET", path, c.fields));
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.field("Content-Type"), "audio/ogg");
    EXPECT_EQ(response.field("Content-Length"), std::to_string(c.length));
    EXPECT_EQ(response.body, media_.substr(c.first, c.length));
  }
  // The last byte is at 299999, so a range from 300000 holds nothing. The refusal still names the
  // full size.
  const auto past = ask(request("GET", path, "Range: bytes=300000-\r\n"));
  EXPECT_EQ(past.status, 416);
  EXPECT_EQ(past.field("Content-Range"), "bytes */300000");
  EXPECT_TRUE(past.body.empty());

  const auto head = ask(request("HEAD", path));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.field("Content-Length"), "300000");
  EXPECT_TRUE(head.body.empty());

  const auto alias = ask(request("GET", prefix_ + "music/alias.ogg", "Range: bytes=0-9\r\n"));
  EXPECT_EQ(alias.body, media_.substr(0, 10));
  const auto cors = ask(request("GET", path, "Origin: app://localhost\r\nRange: bytes=0-0\r\n"));
  EXPECT_EQ(cors.field("Access-Control-Allow-Origin"), "app://localhost");
  // A foreign origin is still sent the bytes; it only lacks the header without which a browser
  // keeps them from that page's scripts.
  const auto foreign =
      ask(request("GET", path, "Origin: https://x.example\r\nRange: bytes=0-0\r\n"));
  EXPECT_EQ(foreign.status, 206);
  EXPECT_EQ(foreign.field("Access-Control-Allow-Origin"), "");
}

TEST_F(MediaServerTest, RefusesEverythingElse) {
  start();
  const std::pair<std::string, int> cases[] = {
      {request("GET", "/music/theme.ogg"), 404},  // no secret
      {request("GET", "/" + std::string(32, '0') + "/music/theme.ogg"), 404},
      {request("GET", prefix_), 404},            // no listing
      {request("GET", prefix_ + "music"), 404},  // a folder
      {request("GET", prefix_ + "music/missing.ogg"), 404},
      {request("GET", prefix_ + "music/out.txt"), 404},  // a link out of the folder
      {request("GET", prefix_ + "../outside/secret.txt"), 404},
      {request("GET", prefix_ + "music/%2e%2e/%2e%2e/outside/secret.txt"), 404},
      {request("GET", prefix_ + "pipe.ogg"), 404},  // at once, not waiting for a writer
      {request("POST", prefix_ + "music/theme.ogg"), 405},
      {request("DELETE", prefix_ + "music/theme.ogg"), 405},
      {"GET " + prefix_ + "music/theme.ogg HTTP/1.1\r\nHost: localhost\r\n\r\n", 404},
      {"GET " + prefix_ + "music/theme.ogg HTTP/1.1\r\n\r\n", 400},
      {"GET " + prefix_ + "music/theme.ogg HTTP/3\r\n\r\n", 505},
      {"NONSENSE\r\n\r\n", 400},
      {"GET /" + std::string(10000, 'a') + " HTTP/1.1\r\n\r\n", 431},
      {"GET / HTTP/1.1\r\nX: " + std::string(10000, 'a'), 431},  // never ends: refused anyway
  };
  for (const auto& [text, status] : cases) {
    // Two of the requests exceed 10000 characters, so only their start goes into a failure
    // message.
    SCOPED_TRACE(text.substr(0, 80));
    const auto response = ask(text);
    EXPECT_EQ(response.status, status);
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(response.body.find("secret"), std::string::npos);
  }
  // `x` names no file, yet the answer must be the one about the method, with the methods allowed.
  EXPECT_EQ(ask(request("POST", prefix_ + "x")).field("Allow"), "GET, HEAD");
}

// One connection at a time: the second is served only when the first has been let go, which
// shows when the server gave up on it.
TEST_F(MediaServerTest, AClientThatSendsNothingIsLetGoAfterTheHeadLimit) {
  MediaServerOptions options;
  options.max_connections = 1;
  options.head_limit = 500ms;
  start(std::move(options));
  // Connects first and so takes the only place; `waiting` stays queued until the server lets this
  // one go.
  Client silent(port_);
  ASSERT_TRUE(silent.connected());
  Client waiting(port_);
  const auto started = std::chrono::steady_clock::now();
  waiting.send(request("GET", prefix_ + "music/theme.ogg", "Range: bytes=0-9\r\n"));
  const auto answer = parse(waiting.read_all());
  EXPECT_EQ(answer.status, 206);
  // Less than the 500 ms limit, because the server's clock for `silent` may already be running
  // when `started` is taken.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
  EXPECT_EQ(silent.read_all(), "");  // closed without an answer
  EXPECT_FALSE(silent.timed_out());
}

TEST_F(MediaServerTest, AReaderThatStopsReadingIsCutAfterTheStallLimit) {
  // Larger than what the kernel buffers on loopback, so that the server must wait for it.
  const std::string big(24 << 20, 'v');
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the server opens it.
  std::ofstream(served() / "big.webm", std::ios::binary) << big;
  MediaServerOptions options;
  options.max_connections = 1;
  options.stall_limit = 500ms;
  start(std::move(options));
  Client stalled(port_, true);
  stalled.send(request("GET", prefix_ + "big.webm"));
  Client waiting(port_);
  waiting.send(request("GET", prefix_ + "music/theme.ogg", "Range: bytes=0-9\r\n"));
  // This answer can come only after the stalled client has lost the single place, so reading
  // `stalled` before it would let the transfer go on and defeat the test.
  EXPECT_EQ(parse(waiting.read_all()).status, 206);
  // The cut one got a head and part of the body, then the end.
  const auto cut = parse(stalled.read_all());
  EXPECT_EQ(cut.status, 200);
  // The body holds what had reached the kernel's buffers before the cut, which is less than the 24
  // MiB file.
  EXPECT_LT(cut.body.size(), big.size());
  EXPECT_FALSE(stalled.timed_out());
}

TEST_F(MediaServerTest, StopsPromptlyWhileConnectionsWait) {
  const std::string big(24 << 20, 'v');
  std::ofstream(served() / "big.webm", std::ios::binary) << big;
  start();
  Client silent(port_);
  Client stalled(port_, true);
  stalled.send(request("GET", prefix_ + "big.webm"));
  // A third connection is answered meanwhile: the server runs.
  ASSERT_EQ(ask(request("GET", prefix_ + "music/theme.ogg", "Range: bytes=0-0\r\n")).status, 206);
  const auto started = std::chrono::steady_clock::now();
  // Destroys the server while one connection waits for a request and another for room to send. The
  // destructor has to end both waits itself to stay under two seconds.
  server_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(silent.read_all(), "");
  EXPECT_FALSE(silent.timed_out());
  // Nothing listens any more.
  Client late(port_);
  EXPECT_FALSE(late.connected());
}

// A page that sends the window to one of the server's addresses gets it refused as a remote page;
// the address, secret and all, is not handed to the desktop's browser either.
TEST_F(MediaServerTest, NoAddressOfTheServerIsHandedToTheDesktop) {
  start();
  AppState state;
  std::vector<std::string> handed;
  state.open_external = [&](const std::string& uri) { handed.push_back(uri); };
  // The server moves into the state, where hand_to_desktop() can compare addresses with it;
  // `server_` is null from here on.
  state.media_server = std::move(server_);
  hand_to_desktop(state, state.media_server->base_url() + "music/theme.ogg");
  hand_to_desktop(state, state.media_server->origin() + "/");
  hand_to_desktop(state, "https://example.test/page");
  // The ordinary address must arrive, which shows that the hand-over works and that the other two
  // were held back.
  EXPECT_EQ(handed, std::vector<std::string>{"https://example.test/page"});
}

}  // namespace
}  // namespace webshell
